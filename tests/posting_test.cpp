// SPDX-License-Identifier: GPL-3.0-or-later
// POST: the bytes the TNC receives, the screen, flow control, CTRL-B and
// the recovery from a file that is not there.
#include "commands/posting.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>

#include "kit/pipe_rescue.h"
#include "support/command_fixture.h"

namespace kestav::testing {
namespace {

using sim::SimPlatform;

const std::string kSetUp =
    "\x03"
    "FLOW ON\rXOFF $13\rXON  $11\rCONV\r";
const std::string kAbortSent = "\r [ keyboard ABORT ]\r";

class PostTest : public CommandTest {
 protected:
  // Answers the file-name prompt the next time the program waits for keys;
  // the TNC sends reply half a second later.
  void answer(const std::string& name, const std::string& reply = "") {
    w.script([name, reply](SimPlatform& p) {
      p.type(name + "\r");
      if (!reply.empty()) p.tnc_sends_at(p.t + SimPlatform::sec(0.5), reply);
    });
  }
  bool post() {
    return step([&] { post_file(app); });
  }
  // The bytes the TNC received after the set-up sequence.
  std::string sent_file_bytes() const {
    EXPECT_EQ(w.sent.substr(0, kSetUp.size()), kSetUp);
    return w.sent.size() < kSetUp.size() ? "" : w.sent.substr(kSetUp.size());
  }
  // The notice starts at this row of the TNC window.
  void expect_notice_at(int r) const {
    ASSERT_LE(r + 3, 18);
    EXPECT_EQ(tnc_row(r).substr(0, 19), "\xc9" + std::string(16, '\xcd') + "\xbb ");
    EXPECT_EQ(tnc_row(r + 1).substr(0, 19), "\xba  END OFF FILE  \xba ");
    EXPECT_EQ(tnc_row(r + 2).substr(0, 19), "\xba   FILE  SENT   \xba ");
    EXPECT_EQ(tnc_row(r + 3).substr(0, 19), "\xc8" + std::string(16, '\xcd') + "\xbc ");
  }
  // After CTRL-B: the abort line, and no notice that says the file was sent.
  void expect_abort_without_notice() const {
    const int r = tnc_row_starting("[ Keyboard ABORT ]");
    ASSERT_GT(r, 0);
    EXPECT_EQ(tnc_row(r), "[ Keyboard ABORT ]" + std::string(62, ' '));
    for (int i = 1; i <= 18; ++i) {
      EXPECT_EQ(tnc_row(i).find("END OFF FILE"), std::string::npos) << "row " << i;
      EXPECT_EQ(tnc_row(i).find("FILE  SENT"), std::string::npos) << "row " << i;
    }
  }
  // A file of n bytes: lines of 40 letters ending CR LF.
  static std::string text_file(size_t n) {
    std::string s;
    while (s.size() < n) s += (s.size() % 42 == 40) ? '\r' : (s.size() % 42 == 41 ? '\n' : 'a');
    return s;
  }
};

TEST_F(PostTest, BytesSentAndShownWithLineEndsReducedToCr) {
  struct Case {
    const char* what;
    std::string file;
    std::string sent;
    std::vector<std::string> rows;  // the TNC window from the saved cursor
    int notice_row;                 // 0: where it falls
  };
  const std::string wide(4095, 'x');  // a read of the file ends after its CR
  const std::vector<Case> cases = {
      {"CR LF line ends", "one\r\ntwo\r\n", "one\rtwo\r", {"one ", "two "}, 5},
      {"LF alone", "one\ntwo\nend", "one\rtwo\rend", {"one ", "two ", "end "}, 5},
      {"CR alone", "up\rdown", "up\rdown", {"up ", "down "}, 4},
      {"LF alone, then CR LF", "a\nb\r\nc\n", "a\rb\rc\r", {"a ", "b ", "c "}, 6},
      {"CR CR LF: an empty line", "a\r\r\nb", "a\r\rb", {"a ", "  ", "b "}, 5},
      {"LF CR: two line ends", "a\n\rb", "a\r\rb", {"a ", "  ", "b "}, 5},
      {"CR LF across two reads of the file", wide + "\r\ny", wide + "\ry", {}, 0},
      {"empty file", "", "", {}, 3},
      {"TAB, NUL and a trailing CTRL-Z",
       std::string("a\tb\0c\x1a", 6),
       std::string("a\tb\0c\x1a", 6),
       {std::string("a\tb\0c\x1a ", 7)},
       3},
      {"bytes above 127", "\xb0\xff\x80", "\xb0\xff\x80", {"\xb0\xff\x80 "}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    w.sent.clear();
    w.sent_log.clear();
    fresh_window();
    write_file("NOTE.TXT", c.file);
    // The TNC answers the set-up commands during the two-second pause.
    answer("NOTE.TXT", "cmd:FLOW was OFF\r\n");
    const Nanos start = w.t;
    EXPECT_TRUE(post());
    EXPECT_EQ(sent_file_bytes(), c.sent);
    for (const auto& chunk : w.sent_log)
      if (chunk.at < start + SimPlatform::sec(2)) {
        EXPECT_LE(chunk.bytes.size(), kSetUp.size()) << "file bytes sent before the pause ended";
      }
    for (size_t i = 0; i < c.rows.size(); ++i)
      EXPECT_EQ(tnc_row(static_cast<int>(i) + 1).substr(0, c.rows[i].size()), c.rows[i]);
    if (c.notice_row > 0) expect_notice_at(c.notice_row);
    EXPECT_EQ(tnc_row_starting("cmd:"), 0) << "the TNC's replies are not shown";
    EXPECT_EQ(scr().at(kTncTop, 1).attr, 0x17) << "posting keeps the colours it found";
    EXPECT_EQ(app.session.receive_buffer.text(), "");
    EXPECT_FALSE(svc.files.is_open(3));
    EXPECT_FALSE(svc.loop.receive_event_on());
    EXPECT_EQ(app.session.command_line, "") << "posting leaves the command line alone";
  }
}

TEST_F(PostTest, XoffHoldsTheSendingUntilXonAndWhatTheTncSendsIsDropped) {
  struct Case {
    const char* what;
    bool echo;  // the TNC sends every byte it receives back
  };
  const std::string file = text_file(3000);
  write_file("BIG.TXT", file);
  std::string expected;
  for (char c : file)
    if (c != '\n') expected += c;
  for (const Case& c : {Case{"quiet TNC", false}, Case{"TNC echoing what it gets", true}}) {
    SCOPED_TRACE(c.what);
    w.sent.clear();
    w.sent_log.clear();
    fresh_window();
    answer("BIG.TXT");
    size_t at_xoff = 0;
    const Nanos xon_delay = SimPlatform::sec(5);
    Nanos xon_at = 0;
    w.on_write = [&](SimPlatform& p, const std::string& chunk) {
      if (c.echo) p.tnc_sends(chunk);
      if (at_xoff == 0 && p.sent.size() >= kSetUp.size() + 1000) {
        at_xoff = p.sent.size();
        xon_at = p.t + xon_delay;
        p.tnc_sends(
            "\x13"
            "radio text\r\n");
        p.tnc_sends_at(xon_at, "more radio\r\n\x11");
      }
    };
    EXPECT_TRUE(post());
    ASSERT_GT(at_xoff, 0u);
    size_t before_xon = 0;
    for (const auto& chunk : w.sent_log)
      if (chunk.at < xon_at) before_xon += chunk.bytes.size();
    EXPECT_EQ(before_xon, at_xoff) << "a byte went out after the XOFF had come";
    EXPECT_GE(w.t, xon_at);
    EXPECT_EQ(sent_file_bytes(), expected);
    EXPECT_EQ(tnc_row_starting("radio"), 0);
    EXPECT_EQ(tnc_row_starting("more radio"), 0);
    EXPECT_EQ(app.session.receive_buffer.text(), "");
    EXPECT_FALSE(app.flow.paused);
    w.on_write = nullptr;
  }
}

// The bytes of the file go out at the pace of the line of KESTAV.INI: at
// no time more than a FIFO (16 bytes) ahead of what the line has carried,
// also right after a pause, when the line has been idle; an XOFF stops the
// very next byte and XON lets the rest follow, nothing lost or repeated.
TEST_F(PostTest, TheLineOfTheSettingsSetsThePaceAndAnXoffStopsTheNextByte) {
  struct Case {
    const char* descriptor;
    int bits;  // bit times a byte takes on the line
    long speed;
  };
  const std::string file = text_file(600);
  write_file("PACE.TXT", file);
  std::string expected;
  for (char c : file)
    if (c != '\n') expected += c;
  for (const Case& c : {Case{"COM1:9600,N,8,1,CS0", 10, 9600}, Case{"COM1:9600,E,8,1,CS0", 11, 9600},
                        Case{"COM1:4800,N,8,2,CS0", 11, 4800}, Case{"COM1:1200,E,7,1,CS0", 10, 1200},
                        Case{"COM1:300,N,7,2,CS0", 10, 300}}) {
    SCOPED_TRACE(c.descriptor);
    svc.serial.close();
    svc.serial.open(c.descriptor);
    w.sent.clear();
    w.sent_log.clear();
    fresh_window();
    answer("PACE.TXT");
    // XOFF once 200 bytes of the file are out, XON 5 s later.
    Nanos xoff_at = -1, xon_at = -1;
    size_t at_xoff = 0;
    w.on_write = [&](SimPlatform& p, const std::string&) {
      if (xoff_at < 0 && p.sent.size() >= kSetUp.size() + 200) {
        xoff_at = p.t;
        at_xoff = p.sent.size();
        xon_at = p.t + SimPlatform::sec(5);
        p.tnc_sends("\x13");
        p.tnc_sends_at(xon_at, "\x11");
      }
    };
    const int waits_before = w.waits;
    EXPECT_TRUE(post());
    w.on_write = nullptr;
    ASSERT_GE(xoff_at, 0);
    EXPECT_EQ(sent_file_bytes(), expected);
    // (Chunk times and the bytes handed over by then, from the first byte of the file.)
    std::vector<std::pair<Nanos, size_t>> out;
    size_t total = 0;
    for (const auto& chunk : w.sent_log) {
      total += chunk.bytes.size();
      if (total > kSetUp.size()) out.emplace_back(chunk.at, total - kSetUp.size());
    }
    ASSERT_FALSE(out.empty());
    // Bytes handed over in any span of time: at most a FIFO more than the
    // line carries in that span.
    const double byte_time = c.bits * 1e9 / static_cast<double>(c.speed);
    for (size_t a = 0; a < out.size(); ++a) {
      const size_t before = a == 0 ? 0 : out[a - 1].second;
      for (size_t b = a; b < out.size(); ++b) {
        const double carried = static_cast<double>(out[b].first - out[a].first) / byte_time;
        ASSERT_LE(static_cast<double>(out[b].second - before), 16 + carried)
            << "from " << out[a].first << " to " << out[b].first << " ns";
      }
    }
    for (const auto& [at, sent] : out)
      if (at > xoff_at && at < xon_at) ADD_FAILURE() << sent << " bytes out during the pause";
    size_t before_xon = 0;
    for (const auto& chunk : w.sent_log)
      if (chunk.at < xon_at) before_xon += chunk.bytes.size();
    EXPECT_EQ(before_xon, at_xoff) << "a byte went out after the XOFF had come";
    // The whole posting took the line's time for the bytes and the pause,
    // less the FIFO it started with, within a few byte times.
    const double took = static_cast<double>(out.back().first - out.front().first - (xon_at - xoff_at));
    const double line = static_cast<double>(expected.size()) * byte_time;
    EXPECT_GE(took, line - 2 * 16 * byte_time);
    EXPECT_LE(took, line);
    // One wait for several bytes, and one more for each drawing of the
    // screen (every 40 ms); no spinning.
    const auto draws = static_cast<int>(took / 40e6);
    EXPECT_LE(w.waits - waits_before, static_cast<int>(expected.size() / LineBudget::kRefill) + draws + 20);
  }
}

// A driver that tells its queue (TIOCOUTQ), here one whose line runs at a
// quarter of the speed KESTAV.INI gives: the queue never holds more than
// 16 bytes, and the posting takes the time of the slower line.
TEST_F(PostTest, ADriverQueueThatFillsHoldsTheSendingAt16Bytes) {
  const std::string file = text_file(400);
  write_file("SLOW.TXT", file);
  std::string expected;
  for (char c : file)
    if (c != '\n') expected += c;
  w.driver_line_speed = 9600 / 4;
  answer("SLOW.TXT");
  Nanos first = -1;
  w.on_write = [&](SimPlatform& p, const std::string&) {
    // The set-up's lines go out at once; the file's bytes are paced.
    if (first < 0 && p.sent.size() > kSetUp.size()) {
      first = p.t;
      p.driver_queue_peak = p.driver_queue();
    }
  };
  EXPECT_TRUE(post());
  w.on_write = nullptr;
  EXPECT_EQ(sent_file_bytes(), expected);
  EXPECT_LE(w.driver_queue_peak, 16u);
  EXPECT_GE(w.driver_queue_peak, 8u) << "the queue was never used";
  const Nanos slow_byte = 10 * kSecond / (9600 / 4);
  EXPECT_GE(w.sent_log.back().at - first, static_cast<Nanos>(expected.size() - 16) * slow_byte);
}

TEST_F(PostTest, CtrlBInTheMiddleOfALineStopsWithBothAbortTexts) {
  const std::string file = "first line\r\n" + std::string(5000, 'z');
  write_file("LONG.TXT", file);
  answer("LONG.TXT");
  bool pressed = false;
  w.on_write = [&](SimPlatform& p, const std::string&) {
    if (!pressed && p.sent.size() >= kSetUp.size() + 600) {
      pressed = true;
      p.key("q");  // other keys are read and dropped
      p.key("\x02");
    }
  };
  EXPECT_TRUE(post());
  const std::string got = sent_file_bytes();
  ASSERT_GT(got.size(), kAbortSent.size());
  EXPECT_EQ(got.substr(got.size() - kAbortSent.size()), kAbortSent);
  const std::string posted = got.substr(0, got.size() - kAbortSent.size());
  EXPECT_LT(posted.size(), file.size() - 1) << "the whole file went out";
  EXPECT_EQ(posted, ("first line\r" + std::string(5000, 'z')).substr(0, posted.size()));
  ASSERT_GT(tnc_row_starting("[ Keyboard ABORT ]"), 1);
  expect_abort_without_notice();
  EXPECT_FALSE(svc.loop.key_waiting());
  EXPECT_FALSE(svc.loop.receive_event_on());
}

TEST_F(PostTest, CtrlBEndsAPauseThatNoXonEnds) {
  write_file("BIG.TXT", text_file(4000));
  answer("BIG.TXT");
  bool held = false;
  const Nanos key_delay = SimPlatform::sec(30);
  Nanos key_at = 0;
  w.on_write = [&](SimPlatform& p, const std::string&) {
    if (!held && p.sent.size() >= kSetUp.size() + 500) {
      held = true;
      key_at = p.t + key_delay;
      p.tnc_sends("\x13");
      p.key_at(key_at, "\x02");
    }
  };
  EXPECT_TRUE(post());
  ASSERT_TRUE(held);
  EXPECT_EQ(w.t, key_at);
  ASSERT_FALSE(w.sent_log.empty());
  EXPECT_EQ(w.sent_log.back().at, key_at);
  EXPECT_EQ(w.sent_log.back().bytes, kAbortSent) << "only the abort texts go out after the pause";
  expect_abort_without_notice();
  EXPECT_FALSE(app.flow.paused);
  EXPECT_FALSE(svc.loop.receive_event_on());
}

// The TNC stops taking bytes in the middle of the file: the posting waits
// for it as any wait does. CTRL-B stops it (what was not sent is dropped),
// the break key and a signal end the program at the moment they come, and
// meanwhile the screen is drawn and what the TNC sends is taken in.
TEST_F(PostTest, TncThatStopsTakingBytesHoldsUpNothingButThePosting) {
  struct Case {
    const char* what;
    int end;  // -1 CTRL-B, 0 the break key, else a signal
  };
  const std::string file = text_file(20'000);
  write_file("LONG.TXT", file);
  for (const Case& c : {Case{"CTRL-B", -1}, Case{"break key", 0}, Case{"SIGTERM", SIGTERM}}) {
    SCOPED_TRACE(c.what);
    SimPlatform& p = w;
    p.sent.clear();
    p.sent_log.clear();
    p.discarded = 0;
    p.break_flag = false;
    p.signal = 0;
    p.take_again();
    fresh_window();
    answer("LONG.TXT");
    Nanos stalled_at = -1;
    int presents_then = 0;
    const Nanos end_after = SimPlatform::sec(30);
    p.on_write = [&](SimPlatform& q, const std::string&) {
      if (stalled_at >= 0 || q.sent.size() < kSetUp.size() + 3000) return;
      stalled_at = q.t;
      presents_then = q.presents;
      q.stall_then_end("radio text\r\n", end_after, c.end);
    };
    int ended = -1;
    bool returned = false;
    try {
      returned = post();
    } catch (const BreakOrSignal& e) {
      ended = e.signal;
    }
    p.on_write = nullptr;
    ASSERT_GE(stalled_at, 0);
    EXPECT_EQ(p.t, stalled_at + end_after) << "the end did not come at once";
    EXPECT_GT(p.presents, presents_then) << "the screen was not drawn while the port was stuck";
    EXPECT_EQ(p.pending_rx(), 0u) << "what the TNC sent was not taken in";
    const size_t taken = p.sent.size();
    EXPECT_LT(taken, kSetUp.size() + file.size() / 2);
    if (c.end >= 0) {
      EXPECT_FALSE(returned);
      EXPECT_EQ(ended, c.end);
      continue;
    }
    EXPECT_TRUE(returned);
    EXPECT_EQ(ended, -1);
    EXPECT_GT(p.discarded, 0u) << "the file's bytes waiting for the TNC were not dropped";
    expect_abort_without_notice();
    EXPECT_FALSE(svc.loop.receive_event_on());
    // The TNC takes again: the abort texts follow what it took before.
    p.take_again();
    EXPECT_TRUE(svc.serial.flush());
    EXPECT_EQ(p.sent.substr(taken), kAbortSent);
  }
}

// A pause that waits shows why in the command window and how it ends; when
// it ends the screen is exactly what the posting leaves without a pause.
TEST_F(PostTest, PauseIsShownInTheCommandWindowAndLeavesNoTrace) {
  write_file("BIG.TXT", text_file(3000));
  std::vector<Screen> after;
  for (const bool pause : {false, true}) {
    SCOPED_TRACE(pause ? "with a pause" : "without");
    w.sent.clear();
    fresh_window();
    answer("BIG.TXT");
    bool held = false;
    w.on_write = [&](SimPlatform& p, const std::string&) {
      if (pause && !held && p.sent.size() >= kSetUp.size() + 500) {
        held = true;
        p.tnc_sends("\x13");
      }
    };
    if (pause) {
      w.script([&](SimPlatform& p) {
        EXPECT_EQ(row(24).substr(1, 66),
                  "Paused: the TNC sent XOFF. Waiting for XON; CTRL-B ends the pause.");
        p.tnc_sends("\x11");
      });
    }
    EXPECT_TRUE(post());
    EXPECT_EQ(held, pause);
    EXPECT_TRUE(w.actions.empty());
    after.push_back(scr());
    w.on_write = nullptr;
  }
  EXPECT_EQ(after[1].image(), after[0].image());
  EXPECT_TRUE(after[1] == after[0]) << "viewport, cursor or colours differ";
}

TEST_F(PostTest, FileNotFoundListsTheDirectoryAndAsksAgain) {
  struct Case {
    const char* second_answer;
    std::string then_sent;
  };
  write_file("GOOD.TXT", "hello\r\n");
  for (const Case& c : {Case{"", ""}, Case{"GOOD.TXT", kSetUp + "hello\r"}}) {
    SCOPED_TRACE(c.second_answer);
    w.sent.clear();
    fresh_window();
    answer("NOPE.TXT");
    bool asked_again = false;
    w.script([&](SimPlatform& p) {
      asked_again = true;
      EXPECT_EQ(scr().view_top(), kCmdRow) << "the prompt is in the command window";
      EXPECT_EQ(row(kCmdRow).substr(1, 21), "File Name to Send :- ");
      EXPECT_FALSE(svc.loop.receive_event_on()) << "flow control stays off while the user types";
      const int r = tnc_row_starting("*** File Not Found ***");
      EXPECT_GT(r, 0);
      if (r > 0) {
        EXPECT_EQ(scr().at(kTncTop + r - 1, 1).attr, 0x1F);
      }
      EXPECT_EQ(tnc_row_starting("Directory Listing :-"), 1);
      EXPECT_NE(tnc_row(2).find("GOOD.TXT"), std::string::npos);
      p.type(std::string(c.second_answer) + "\r");
    });
    EXPECT_TRUE(post());
    EXPECT_TRUE(asked_again);
    EXPECT_EQ(w.sent, kSetUp + c.then_sent);
    EXPECT_FALSE(exists("NOPE.TXT"));
    EXPECT_FALSE(svc.loop.receive_event_on());
    EXPECT_FALSE(svc.files.is_open(3));
  }
}

// A name that is there but is no regular file: said in words, nothing
// sent, and the prompt again. A named pipe does not hold the open.
TEST_F(PostTest, WhatIsNotARegularFileIsRefusedAndThePromptComesAgain) {
  struct Case {
    const char* name;
    const char* what;
  };
  std::filesystem::create_directory(dir / "FOLDER");
  ASSERT_EQ(::mkfifo((dir / "PIPE").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/null", dir / "DEVICE");
  // Should the open of the pipe wait for a writer, this comes as one after
  // a while, so that the test fails instead of hanging.
  kit::PipeWriterRescue rescue(dir / "PIPE", std::chrono::seconds(5));
  for (const Case& c :
       {Case{"PIPE", "a named pipe"}, Case{"FOLDER", "a folder"}, Case{"device", "a device"}}) {
    SCOPED_TRACE(c.name);
    w.sent.clear();
    fresh_window();
    answer(c.name);
    bool asked_again = false;
    w.script([&](SimPlatform& p) {
      asked_again = true;
      EXPECT_EQ(scr().view_top(), kCmdRow) << "the prompt is in the command window";
      EXPECT_EQ(row(kCmdRow).substr(1, 21), "File Name to Send :- ");
      const std::string said =
          std::string(c.name) + " is " + c.what + ", not a file: only a file can be posted.";
      EXPECT_EQ(tnc_row(1).substr(0, said.size()), said);
      EXPECT_EQ(scr().at(kTncTop, 1).attr, 0x1F);
      p.type("\r");
    });
    EXPECT_TRUE(post());
    EXPECT_TRUE(asked_again);
    EXPECT_EQ(w.sent, "") << "nothing goes to the TNC";
    EXPECT_FALSE(svc.files.is_open(3));
    EXPECT_FALSE(svc.loop.receive_event_on());
  }
  EXPECT_FALSE(rescue.came()) << "the open of the pipe waited for a writer";
}

TEST_F(PostTest, EmptyNameSendsNothing) {
  const Screen before = scr();
  const Nanos asked_at = w.t;
  answer("");
  EXPECT_TRUE(post());
  EXPECT_EQ(w.sent, "");
  EXPECT_EQ(w.t, asked_at);
  EXPECT_EQ(app.session.command_line, "") << "posting leaves the command line alone";
  for (int r = kTncTop; r <= kTncBottom; ++r) EXPECT_EQ(row(r), before.row_text(r));
}

TEST_F(PostTest, TypedPostCommandIsNeitherSentNorEchoed) {
  back_to_main_loop();
  write_file("MSG.TXT", "73 de kestav\r\n");
  w.type("POST\r");
  answer("MSG.TXT");
  EXPECT_FALSE(step([&] { main_loop(app); }));
  EXPECT_EQ(w.sent, kSetUp + "73 de kestav\r");
  EXPECT_EQ(tnc_row_starting("POST"), 0);
  EXPECT_EQ(tnc_row(1).substr(0, 13), "73 de kestav ");
  EXPECT_EQ(app.session.receive_buffer.text(), "");
}

}  // namespace
}  // namespace kestav::testing
