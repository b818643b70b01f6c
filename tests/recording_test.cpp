// SPDX-License-Identifier: GPL-3.0-or-later
// SAVE: the questions and their answers, the bytes of the recording file,
// the screen, the name-taken recovery and a recording cut short by the end
// of the program.
#include "commands/recording.h"

#include <gtest/gtest.h>

#include "kit/temp_dir.h"
#include "support/command_fixture.h"

namespace kestav::testing {
namespace {

using sim::SimPlatform;

// Drives record_session over a simulated platform and checks the file, what went to the TNC and
// the screen. A test first queues scripts, one for each wait of the program, in the order of those
// waits; record() then runs the command, which meets the typed answers, the TNC's bytes and
// finally CTRL-B. The cases of a test share one fixture, so each clears what the one before left
// behind. The text here closes a finished recording; its leading CR LF comes even after data that
// already ended a line.
const std::string kTail = "\r\n[ ABORTED via keyboard ]\r\n";

class RecordTest : public CommandTest {
 protected:
  // Types the three answers when the program first waits for keys.
  void answers(const std::string& name, const std::string& message, const std::string& ready) {
    // Captures by value, because the script runs inside record(), when the parameters are gone.
    // All three answers are typed at one go, so later questions find theirs already waiting.
    w.script([=](SimPlatform& p) { p.type(name + "\r" + message + "\r" + ready + "\r"); });
  }
  // Once recording waits: the TNC sends bytes, then CTRL-B a second later.
  void tnc_then_ctrl_b(const std::string& bytes) {
    // The second between the bytes and CTRL-B lets the recording take the bytes before it is told
    // to stop. An empty string sends nothing and only ends the recording.
    w.script([bytes](SimPlatform& p) {
      if (!bytes.empty()) p.tnc_sends(bytes);
      p.key_at(p.t + SimPlatform::sec(1), "\x02");
    });
  }
  // True when the command returned by itself. A BreakOrSignal is not caught here but reaches the
  // test.
  bool record() {
    return step([&] { record_session(app); });
  }
};

// A received CR is written as CR LF, and a received LF is written too, not merged: "abc\r\n"
// becomes "abc\r\n\n" in the file.
TEST_F(RecordTest, ReceivedBytesReachTheFileWithCrAsCrLf) {
  struct Case {
    const char* what;
    std::string received;
    std::string file;                // without the closing lines
    // Each row ends in a blank, so the comparison also shows that nothing was drawn right after
    // the text.
    std::vector<std::string> shown;  // TNC window rows after the opening new line
  };
  const std::vector<Case> cases = {
      {"CR then LF", "abc\r\n", "abc\r\n\n", {"abc "}},
      {"nothing received", "", "", {}},
      {"VT and FF shown as full stops", "x\vy\fz", "x\vy\fz", {"x.y.z "}},
      {"BEL, NUL and high bytes as they came",
       std::string("a\a\0\xff", 4),
       std::string("a\a\0\xff", 4),
       {std::string("a\a\0\xff ", 5)}},
      {"two lines", "one\rtwo\r", "one\r\ntwo\r\n", {"one ", "two "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    w.sent.clear();
    fresh_window();
    answers("LOG.TXT", "CONNECT GB7XYZ", "y");
    tnc_then_ctrl_b(c.received);
    EXPECT_TRUE(record());
    EXPECT_EQ(read_file("LOG.TXT"), c.file + kTail);
    EXPECT_FALSE(exists("TEMP.FIL"));
    EXPECT_EQ(w.sent, "CONNECT GB7XYZ\r");
    for (size_t i = 0; i < c.shown.size(); ++i) {
      // Window rows count from 1 and the opening new line uses up the first, so shown[0] is looked
      // for in row 2.
      const int r = static_cast<int>(i) + 2;
      EXPECT_EQ(tnc_row(r).substr(0, c.shown[i].size()), c.shown[i]);
      EXPECT_EQ(scr().at(kTncTop + r - 1, 1).attr, 0x1F) << "recorded text in bright white";
    }
    // The search gives 0 when no row matches, hence the assertion before r is used to address a
    // cell.
    const int r = tnc_row_starting("[ Save session closed ]");
    ASSERT_GT(r, 0);
    EXPECT_EQ(scr().at(kTncTop + r - 1, 1).attr, 0x1C);
    EXPECT_EQ(scr().fg(), 14);
    EXPECT_EQ(app.session.receive_buffer.text(), "") << "recorded text stays out of the receive buffer";
    EXPECT_FALSE(app.flow.stop_requested) << "the stop request ends with the recording";
    EXPECT_FALSE(svc.files.is_open(2));
    // Left in place, the file would make the next case's name a taken one, and the program would
    // ask for another.
    std::filesystem::remove(dir / "LOG.TXT");
  }
}

// Only all-capitals or all-small YES counts as a word: "Yes" asks again, and so does "NO", since
// just the single letter N or n cancels. An empty answer means yes, and leading spaces are
// skipped.
TEST_F(RecordTest, AnswersToTheThirdQuestion) {
  enum Outcome { Records, Cancels, AsksAgain };
  struct Case {
    const char* answer;
    Outcome outcome;
  };
  for (const Case& c :
       {Case{"", Records}, Case{"Y", Records}, Case{"y", Records}, Case{"YES", Records}, Case{"yes", Records},
        Case{"  y", Records}, Case{"N", Cancels}, Case{"n", Cancels}, Case{"Yes", AsksAgain},
        Case{"no", AsksAgain}, Case{"NO", AsksAgain}, Case{"x", AsksAgain}}) {
    SCOPED_TRACE(std::string("answer '") + c.answer + "'");
    w.sent.clear();
    answers("FIRST.TXT", "first", c.answer);
    // Asking again starts from the file name, so a full second set of answers is needed, queued
    // ahead of the recording's own script. Nothing of the first set may be used: neither its
    // message nor its file name.
    if (c.outcome == AsksAgain) answers("SECOND.TXT", "second", "y");
    if (c.outcome != Cancels) tnc_then_ctrl_b("data\r");
    EXPECT_TRUE(record());
    EXPECT_FALSE(exists("TEMP.FIL"));
    switch (c.outcome) {
      case Records:
        EXPECT_EQ(w.sent, "first\r");
        EXPECT_EQ(read_file("FIRST.TXT"), "data\r\n" + kTail);
        break;
      case Cancels:
        EXPECT_EQ(w.sent, "");
        EXPECT_FALSE(exists("FIRST.TXT"));
        break;
      case AsksAgain:
        EXPECT_EQ(w.sent, "second\r");
        EXPECT_FALSE(exists("FIRST.TXT"));
        EXPECT_EQ(read_file("SECOND.TXT"), "data\r\n" + kTail);
        break;
    }
    EXPECT_FALSE(svc.files.is_open(2));
    std::filesystem::remove(dir / "FIRST.TXT");
    std::filesystem::remove(dir / "SECOND.TXT");
  }
}

// The answer is read as one comma-separated item: "hello, world" sends only "hello", and leading
// spaces go. An empty message still sends its CR.
TEST_F(RecordTest, TheMessageIsOneItemOfInput) {
  struct Case {
    const char* typed;
    const char* sent;
  };
  for (const Case& c : {Case{"hello, world", "hello\r"}, Case{"", "\r"}, Case{"   C GB7XYZ", "C GB7XYZ\r"}}) {
    SCOPED_TRACE(c.typed);
    w.sent.clear();
    answers("LOG.TXT", c.typed, "");
    tnc_then_ctrl_b("");
    EXPECT_TRUE(record());
    EXPECT_EQ(w.sent, c.sent);
    EXPECT_EQ(read_file("LOG.TXT"), kTail);
    std::filesystem::remove(dir / "LOG.TXT");
  }
}

TEST_F(RecordTest, TheQuestionsAreAskedInTheCommandWindow) {
  std::vector<std::string> prompts;
  // One script for each question, instead of answers(), so that each prompt is read off the screen
  // before its answer is typed. The lengths 29 and 16 take in the blank that ends the prompt.
  w.script([&](SimPlatform& p) {
    EXPECT_EQ(scr().view_top(), kCmdRow);
    prompts.push_back(row(kCmdRow).substr(1, 29));
    p.type("LOG.TXT\r");
  });
  w.script([&](SimPlatform& p) {
    prompts.push_back(row(kCmdRow).substr(1, 29));
    p.type("\r");
  });
  w.script([&](SimPlatform& p) {
    prompts.push_back(row(kCmdRow).substr(1, 16));
    EXPECT_TRUE(exists("TEMP.FIL")) << "the temporary file is open while the questions are asked";
    p.type("\r");
  });
  tnc_then_ctrl_b("");
  EXPECT_TRUE(record());
  EXPECT_EQ(prompts, (std::vector<std::string>{"File Name to Record in to :- ",
                                               "Message to be sent to TNC :- ", "Are you ready ? "}));
}

// The only CR sent is that of the empty message, so the typed line never reached the TNC. The keys
// must also be used up, or the main loop would act on them afterwards.
TEST_F(RecordTest, OtherKeysDoNothingWhileRecording) {
  answers("LOG.TXT", "", "y");
  w.script([](SimPlatform& p) {
    p.tnc_sends("before ");
    p.type("hello\r");
    p.key(key::ext(key::fkey_scan(0)));
    p.tnc_sends_at(p.t + SimPlatform::sec(1), "after");
    p.key_at(p.t + SimPlatform::sec(2), "\x02");
  });
  EXPECT_TRUE(record());
  EXPECT_EQ(w.sent, "\r");
  EXPECT_EQ(read_file("LOG.TXT"), "before after" + kTail);
  EXPECT_FALSE(svc.loop.key_waiting());
}

// The name is found unusable only after the data is recorded, so the scripts run in this order:
// answers, data and CTRL-B, an empty reply, the new name. The data must survive into NEW.TXT and
// the existing file stay as it was.
TEST_F(RecordTest, TakenNameIsReplacedThroughTheErrorHandler) {
  struct Case {
    const char* what;
    std::string first_name;
  };
  for (const Case& c : {Case{"name of an existing file", "OLD.TXT"}, Case{"empty name", ""}}) {
    SCOPED_TRACE(c.what);
    write_file("OLD.TXT", "keep me");
    w.sent.clear();
    answers(c.first_name, "hi", "y");
    tnc_then_ctrl_b("data\r\n");
    w.script([](SimPlatform& p) { p.type("\r"); });  // an empty answer is asked again
    // Looked up inside the script, while the question is on the screen; 0 would mean it was never
    // shown.
    int prompt_row = 0;
    w.script([&](SimPlatform& p) {
      prompt_row = tnc_row_starting("Enter different name for file :- ? ");
      p.type("NEW.TXT\r");
    });
    EXPECT_TRUE(record());
    EXPECT_GT(prompt_row, 0);
    EXPECT_EQ(read_file("OLD.TXT"), "keep me");
    EXPECT_EQ(read_file("NEW.TXT"), "data\r\n\n" + kTail);
    EXPECT_FALSE(exists("TEMP.FIL"));
    EXPECT_EQ(w.sent, "hi\r\r") << "one CR after the new name";
    EXPECT_EQ(scr().fg(), 14);
    std::filesystem::remove(dir / "NEW.TXT");
  }
}

// A recording named into another file system (a tmpfs, another disk) is
// copied there, and TEMP.FIL goes once the copy is on that disk.
TEST_F(RecordTest, NameOnAnotherFileSystemTakesTheRecording) {
  const auto elsewhere = kit::other_file_system();
  if (!elsewhere) GTEST_SKIP() << "no writable /dev/shm on another file system";
  const kit::TempDir there("kestav_record_", *elsewhere);
  answers(there.file("x.txt"), "", "y");
  tnc_then_ctrl_b("far away\r");
  EXPECT_TRUE(record());
  EXPECT_EQ(there.read("x.txt"), "far away\r\n" + kTail);
  EXPECT_FALSE(exists("TEMP.FIL"));
}

// What an earlier recording left in TEMP.FIL is moved to a free name before
// SAVE empties it, and the TNC window says where; an empty TEMP.FIL is not.
TEST_F(RecordTest, EarlierRecordingInTempFilIsKeptUnderAFreeName) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> before;
    const char* kept_as;  // nullptr: nothing moved
  };
  const Case cases[] = {
      {"data", {{"TEMP.FIL", "20480 bytes, say"}}, "TEMP-1.FIL"},
      {"data, first free name taken", {{"TEMP.FIL", "lost port"}, {"TEMP-1.FIL", "older"}}, "TEMP-2.FIL"},
      {"data, in another letter case", {{"temp.fil", "lower case"}}, "TEMP-1.FIL"},
      {"empty", {{"TEMP.FIL", ""}}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The free name chosen depends on what is in the folder, so every name a former case may have
    // left is removed, the lower-case one too.
    for (const char* n : {"TEMP.FIL", "temp.fil", "TEMP-1.FIL", "TEMP-2.FIL", "LOG.TXT"})
      std::filesystem::remove(dir / n);
    for (const auto& [name, bytes] : c.before) write_file(name, bytes);
    fresh_window();
    answers("LOG.TXT", "", "y");
    tnc_then_ctrl_b("new\r");
    EXPECT_TRUE(record());
    EXPECT_EQ(read_file("LOG.TXT"), "new\r\n" + kTail);
    if (c.kept_as) {
      EXPECT_EQ(read_file(c.kept_as), c.before[0].second);
      const std::string notice = "TEMP.FIL from before kept as " + std::string(c.kept_as) + " ";
      EXPECT_EQ(tnc_row(1).substr(0, notice.size()), notice);
    } else {
      EXPECT_FALSE(exists("TEMP-1.FIL"));
      EXPECT_EQ(tnc_row_starting("TEMP.FIL from before"), 0);
    }
    // The older file must keep its bytes: TEMP-1.FIL is taken, so the search goes on to TEMP-2.FIL
    // and does not overwrite it.
    if (c.before.size() > 1) {
      EXPECT_EQ(read_file(c.before[1].first), c.before[1].second);
    }
  }
}

// From the second case on, TEMP.FIL still holds the last case's data; it is moved aside first, so
// the comparison sees this recording alone. No closing lines are expected, as the recording never
// finished.
TEST_F(RecordTest, ProgramEndedDuringARecordingLeavesTheDataInTempFil) {
  struct Case {
    const char* what;
    int signal;
    bool break_key;
  };
  for (const Case& c : {Case{"SIGTERM", 15, false}, Case{"SIGHUP", 1, false}, Case{"break key", 0, true}}) {
    SCOPED_TRACE(c.what);
    // Both stay set from the case before and would end this one before its recording began.
    w.signal = 0;
    w.break_flag = false;
    answers("LOG.TXT", "", "y");
    w.script([](SimPlatform& p) { p.tnc_sends("first part\r\nsecond"); });
    std::string on_disk_while_waiting;
    w.script([&](SimPlatform& p) {
      on_disk_while_waiting = read_file("TEMP.FIL");
      p.signal = c.signal;
      p.break_flag = c.break_key;
    });
    bool ended = false;
    try {
      record();
    } catch (const BreakOrSignal& e) {
      // Without this flag, a record() that returned normally would skip the check of the signal
      // unnoticed.
      ended = true;
      EXPECT_EQ(e.signal, c.signal);
    }
    EXPECT_TRUE(ended);
    const std::string data = "first part\r\n\nsecond";
    EXPECT_EQ(on_disk_while_waiting, data) << "received data reaches the disk before each wait";
    EXPECT_EQ(read_file("TEMP.FIL"), data);
    EXPECT_FALSE(svc.files.is_open(2));
    EXPECT_FALSE(exists("LOG.TXT"));
  }
}

// Here the command is reached by typing its name, so the word's own keys come before the answers.
// step gives false because main_loop does not return by itself. The lone CR sent is the empty
// message's; the word "save" does not go to the TNC.
TEST_F(RecordTest, TypedSaveCommandRecordsFromTheMainLoop) {
  back_to_main_loop();
  app.session.command_line.clear();
  w.type("save\r");
  answers("LOG.TXT", "", "");
  tnc_then_ctrl_b("text\r");
  EXPECT_FALSE(step([&] { main_loop(app); }));
  EXPECT_EQ(w.sent, "\r");
  EXPECT_EQ(read_file("LOG.TXT"), "text\r\n" + kTail);
  EXPECT_EQ(tnc_row_starting("save"), 0) << "the command word is not echoed";
  EXPECT_EQ(app.session.receive_buffer.text(), "");
}

}  // namespace
}  // namespace kestav::testing
