// SPDX-License-Identifier: GPL-3.0-or-later
// The main loop, received-text display, keyboard step and dispatcher,
// through the test platform from the idle state between lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "core/flow_control.h"
#include "core/line_input.h"
#include "core/receive_buffer.h"
#include "platform/services.h"
#include "program/main_loop.h"
#include "support/kestav_fixture.h"

namespace kestav::testing {
namespace {

using sim::SimPlatform;

class TerminalTest : public KestavTest {
 protected:
  void SetUp() override { ready(); }
  bool loop() {
    return step([&] { main_loop(app); });
  }
};

TEST_F(TerminalTest, ReceivedTextHandlesCrLfBelVtFf) {
  w.tnc_sends("abcd\r\nx\ay\x0cz\x0b\n\rq");
  loop();
  EXPECT_EQ(tnc_row(1).substr(0, 5), "abcd ");
  EXPECT_EQ(tnc_row(2).substr(0, 6), "xy.z. ");
  EXPECT_EQ(tnc_row(3).substr(0, 2), "q ");
  EXPECT_EQ(buffer(), "abcd\rxyz\rq");
  EXPECT_EQ(w.beeps, 1);
  EXPECT_EQ(scr().at(4, 1).attr, 0x1E);
}

// What the display must come to: every byte printed and stored one by one.
struct ByteByByte {
  Screen screen;
  std::string buffer;
  int beeps = 0;
  void feed(std::string_view bytes) {
    if (bytes.empty()) return;  // no bytes, no display: nothing is cut either
    if (buffer.size() > ReceiveBuffer::kLimit) buffer.erase(0, buffer.size() - ReceiveBuffer::kLimit);
    for (const char ch : bytes) {
      switch (static_cast<uint8_t>(ch)) {
        case 7:
          ++beeps;
          break;
        case 13:
          screen.newline();
          buffer += ch;
          break;
        case 10:
          break;
        case 11:
        case 12:
          screen.put('.');
          break;
        default:
          screen.put(static_cast<uint8_t>(ch));
          buffer += ch;
      }
    }
  }
};

// Long received texts leave out what scrolls away before their end; the
// screen (cells, cursor, pending wrap), the buffer and the beeps must come
// out as printing every byte would leave them. Random windows, colours,
// old contents and cursors (on the bottom row, the top row, with a pending
// wrap, on row 25 below the window), texts of every density of CRs, lines
// longer than the window, texts longer than one read.
TEST_F(TerminalTest, LongTextsEndAsIfPrintedByteByByte) {
  std::mt19937 gen(3101);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(gen); };
  int skippable = 0, whole = 0;
  for (int round = 0; round < 1000; ++round) {
    Screen& s = scr();
    const int left = pick(0, 2) ? 1 : pick(1, 80), right = pick(0, 2) ? 80 : pick(left, 80);
    const int top = pick(0, 3) ? pick(1, 4) : pick(1, 25);
    const int bottom = pick(0, 3) ? pick(top, std::max(top, 24)) : pick(top, 25);
    s.set_viewport(left, top, right, bottom);
    ScreenImage img;
    for (auto& b : img) b = static_cast<uint8_t>(pick(0, 255));
    s.set_image(img);
    s.set_colors(pick(0, 15), pick(0, 7));
    const int height = bottom - top + 1, width = right - left + 1;
    switch (pick(0, 4)) {
      case 0:
        s.locate(height, pick(1, width));
        break;
      case 1:
        s.locate(1, pick(1, width));
        break;
      case 2:
        s.restore_cursor({pick(1, height), width, true});
        break;
      case 3:
        if (bottom < 25) {
          s.locate(25 - top + 1, pick(1, width));
          break;
        }
        [[fallthrough]];
      default:
        s.locate(pick(1, height), pick(1, width));
    }
    set_buffer(std::string(static_cast<size_t>(pick(0, 33000)), 'o'));
    ByteByByte want{s, std::string(buffer()), w.beeps};

    // Lines of random lengths (some past the width), ended by CR LF, LF CR,
    // a lone CR or nothing; glyphs of every value between them. A third of
    // the texts have one or two CRs fewer or more than leaving nothing of the
    // old window in sight takes, in lines that do not wrap.
    const int down = bottom - s.cursor_screen_row();
    const bool near = pick(0, 2) == 0;
    const int lines = height + std::max(1, down) + pick(-2, 1);
    const size_t size = static_cast<size_t>(pick(0, 3) ? pick(0, 3000) : pick(4000, 13000));
    const int max_line = near ? width - 1 : pick(0, 1) ? 2 * width + 3 : 60;
    std::string text;
    for (int line = 0; near ? line < lines : text.size() < size; ++line) {
      for (int n = pick(0, max_line); n > 0; --n) {
        const int kind = pick(0, 40);
        text += kind == 0 ? '\a' : kind == 1 ? '\v' : kind == 2 ? '\f' : static_cast<char>(pick(0, 255));
      }
      static constexpr const char* kEnds[] = {"\r\n", "\r", "\n\r", "\r\n", "\n", ""};
      text += kEnds[pick(0, near ? 2 : 5)];
    }
    const auto crs = std::count(text.begin(), text.end(), '\r');
    (down >= 0 && crs >= height + std::max(1, down) ? skippable : whole)++;

    w.tnc_sends(text);
    loop();
    want.feed(text);
    ASSERT_EQ(s, want.screen) << "round " << round;
    ASSERT_EQ(buffer(), want.buffer) << "round " << round;
    ASSERT_EQ(w.beeps, want.beeps) << "round " << round;
  }
  // Both kinds of text came up often enough to matter.
  EXPECT_GT(skippable, 200);
  EXPECT_GT(whole, 200);
}

TEST_F(TerminalTest, OtherControlBytesAreGlyphsAndStored) {
  w.tnc_sends(std::string("a\x08\t\x1b\0\x01", 6));
  loop();
  EXPECT_EQ(tnc_row(1).substr(0, 6), std::string("a\x08\t\x1b\0\x01", 6));
  EXPECT_EQ(buffer(), std::string("a\x08\t\x1b\0\x01", 6));
}

TEST_F(TerminalTest, NineteenLinesScrollTheWindowAndLeaveTheBoxes) {
  const std::string top = row(3), bottom_box = row(22), cmd = row(24);
  std::string text;
  for (int i = 1; i <= 19; ++i) text += "L" + std::string(i < 10 ? "0" : "") + std::to_string(i) + "\r\n";
  w.tnc_sends(text);
  loop();
  EXPECT_EQ(tnc_row(1).substr(0, 4), "L03 ");
  EXPECT_EQ(tnc_row(17).substr(0, 4), "L19 ");
  EXPECT_EQ(tnc_row(18), std::string(80, ' '));
  EXPECT_EQ(row(3), top);
  EXPECT_EQ(row(22), bottom_box);
  EXPECT_EQ(row(24), cmd);
}

TEST_F(TerminalTest, BufferIsCutToItsLast32000BeforeEachAddition) {
  set_buffer(std::string(16000, 'a') + std::string(16010, 'b'));
  w.tnc_sends("xyz");
  loop();
  ASSERT_EQ(buffer().size(), 32003u);
  EXPECT_EQ(buffer().substr(0, 5990), std::string(5990, 'a'));
  EXPECT_EQ(buffer().substr(32000), "xyz");
  // A sent line cuts first too, then adds its marks.
  set_buffer(std::string(32005, 'c'));
  w.type("Q\r");
  loop();
  ASSERT_EQ(buffer().size(), 32004u);
  EXPECT_EQ(buffer().substr(32000), std::string("\x01Q\0\r", 4));
}

TEST_F(TerminalTest, TypedLineIsSentWithCrRecordedAndEchoed) {
  w.type("hello\r");
  loop();
  EXPECT_EQ(w.sent, "hello\r");
  EXPECT_EQ(buffer(), std::string("\x01hello\0\r", 8));
  EXPECT_EQ(tnc_row(1).substr(0, 6), "hello ");
  EXPECT_EQ(scr().at(4, 1).attr, 0x17);
  EXPECT_EQ(row(24), "\xb3" + std::string(77, ' ') + "\xb3 ");  // command window cleared
  EXPECT_EQ(scr().view_top(), 4);
  EXPECT_EQ(scr().fg(), 14);
  EXPECT_FALSE(scr().cursor_visible());
}

TEST_F(TerminalTest, TextArrivingWhileTypingGoesToTheTncCursor) {
  w.type_at(SimPlatform::sec(1), "hel");
  w.tnc_sends_at(SimPlatform::sec(2), "news\r\n");
  w.script([](SimPlatform& p) { p.type("lo\r"); });
  w.script([](SimPlatform&) { throw sim::SimStall{}; });
  // Stop after "hel" and the news: look at the screen mid-line.
  w.actions.push_front([this](SimPlatform&) {
    EXPECT_EQ(tnc_row(1).substr(0, 5), "news ");
    EXPECT_EQ(scr().at(4, 1).attr, 0x1E);
    EXPECT_EQ(row(24).substr(0, 5), "\xb3hel ");
    EXPECT_EQ(scr().view_top(), 24);
    EXPECT_EQ(scr().cursor_screen_col(), 5);
  });
  loop();
  EXPECT_EQ(w.sent, "hello\r");
  EXPECT_EQ(tnc_row(2).substr(0, 6), "hello ");
  EXPECT_EQ(scr().at(5, 1).attr, 0x17);
  EXPECT_EQ(buffer(), std::string("news\r\x01hello\0\r", 13));
}

TEST_F(TerminalTest, HistoryRecallOrder) {
  const std::string up = key::ext(key::kUp), down = key::ext(key::kDown);
  // Before anything was stored: the line empties, nothing is sent.
  w.key(up);
  loop();
  EXPECT_EQ(app.session.history.recall_pos, 2);
  w.key(down);
  w.key(down);
  loop();
  EXPECT_EQ(app.session.history.recall_pos, 10);
  EXPECT_EQ(w.sent, "");
  app.session.history.recall_pos = 1;
  w.type("one\rtwo\rthree\r");
  loop();
  w.sent.clear();
  // Down: the newest, then older ones; recalled lines are not stored again.
  for (int i = 0; i < 3; ++i) {
    w.key(down);
    w.type("\r");
  }
  loop();
  EXPECT_EQ(w.sent, "three\rtwo\rone\r");
  w.sent.clear();
  w.key(up);  // entry 10: never written; the recall position wraps to 1
  loop();
  EXPECT_EQ(w.sent, "");
  EXPECT_EQ(app.session.history.recall_pos, 1);
  // A recalled line can be edited; Up from entry 1 goes on to 2.
  w.key(up);
  w.type("\bO\r");
  loop();
  EXPECT_EQ(w.sent, "onO\r");
  w.sent.clear();
  w.key(up);
  w.type("\r");
  loop();
  EXPECT_EQ(w.sent, "two\r");
  // A line typed afresh is stored even if it equals an entry.
  w.type("two\r");
  loop();
  EXPECT_EQ(app.session.history.entries[3], "two");
}

TEST_F(TerminalTest, HistoryRingWrapsAfterTenEntries) {
  for (int i = 1; i <= 11; ++i) w.type("line" + std::to_string(i) + "\r");
  loop();
  w.sent.clear();
  // line11 took entry 1; entries 10 down to 2 still hold line10 to line2.
  // Down shows the newest first, then each older one, round the ring.
  const std::string down = key::ext(key::kDown);
  for (int i = 0; i < 11; ++i) {
    w.key(down);
    w.type("\r");
  }
  loop();
  std::string expected = "line11\r";
  for (int i = 10; i >= 2; --i) expected += "line" + std::to_string(i) + "\r";
  expected += "line11\r";
  EXPECT_EQ(w.sent, expected);
}

TEST_F(TerminalTest, BlankAfter65CharactersEndsTheLine) {
  w.type(std::string(65, 'a') + "  tail\r");
  loop();
  EXPECT_EQ(w.sent, std::string(65, 'a') + " \rtail\r");
}

TEST_F(TerminalTest, LineGrowsPast77AndItsTailStaysVisible) {
  const std::string line = std::string(77, 'x') + "yz";
  w.type(line);
  w.script([](SimPlatform&) {});
  w.actions.push_front([this](SimPlatform&) {
    EXPECT_EQ(row(24).substr(0, 3), "\xb3yz");  // the one-row window scrolled
  });
  w.script([](SimPlatform& p) { p.type("\r"); });
  loop();
  EXPECT_EQ(w.sent, line + "\r");
}

TEST_F(TerminalTest, EditingKeysAndExtendedKeysOnTheLine) {
  w.type("ab\b\bx\b");  // Backspace to empty ends the step: nothing sent
  loop();
  EXPECT_EQ(w.sent, "");
  w.key(key::ext(key::kLeft));
  w.type("\r");
  loop();
  EXPECT_EQ(w.sent, std::string("\0K\r", 3));
  w.sent.clear();
  w.type("a\x0c\x0b\x03\x02\r");  // CTRL-L and CTRL-K ignored, CTRL-C and CTRL-B sent
  loop();
  EXPECT_EQ(w.sent, "a\x03\x02\r");
  w.sent.clear();
  w.type("\x01\r");  // CHR 1 alone typed: no line, neither sent nor stored
  loop();
  EXPECT_EQ(w.sent, "");
}

TEST_F(TerminalTest, EmptyEnterSendsCrAlone) {
  w.type("\r");
  loop();
  EXPECT_EQ(w.sent, "\r");
  EXPECT_EQ(buffer(), std::string("\x01\0\r", 3));
  EXPECT_EQ(app.session.history.write_pos, 0);
}

TEST_F(TerminalTest, CommandWordsOnlyInTheirTwoSpellings) {
  w.type("Exit\r EXIT\rEXIT \rDOS ls\rcLs\rDayTime\r");
  loop();
  EXPECT_EQ(w.sent, "Exit\r EXIT\rEXIT \rDOS ls\rcLs\rDayTime\r");
  EXPECT_FALSE(app.exit_request);
  w.type("exit\r");
  loop();
  EXPECT_TRUE(app.exit_request);
  EXPECT_EQ(app.session.command_line, "exit");
  EXPECT_EQ(app.label, 600);
}

TEST_F(TerminalTest, ClsClearsTheWindowThenSendsAndEchoesTheWord) {
  w.tnc_sends("old text\r\n");
  w.type("CLS\r");
  loop();
  EXPECT_EQ(w.sent, "CLS\r");
  for (int r = 1; r <= 16; ++r) EXPECT_EQ(tnc_row(r), std::string(80, ' ')) << r;
  EXPECT_EQ(tnc_row(17).substr(0, 4), "CLS ");
  EXPECT_EQ(scr().cursor_row(), 18);
  EXPECT_EQ(scr().at(20, 1).attr, 0x17);
}

TEST_F(TerminalTest, DaytimeSendsRecordsAndEchoesTheClockCommand) {
  w.start_time = {1995, 3, 14, 12, 30, 45, 0};
  w.type("DAYTIME\r");
  loop();
  EXPECT_EQ(w.sent, "DAYTIME 950314123045\r");
  EXPECT_EQ(buffer(), std::string("\x01"
                                  "DAYTIME 950314123045\0\r",
                                  23));
  EXPECT_EQ(tnc_row(2).substr(0, 47), "DAYTIME 950314123045 has been sent to your TNC.");
  // The echo goes to the TNC cursor saved when the line was typed.
  EXPECT_EQ(tnc_row(1).substr(0, 21), "DAYTIME 950314123045 ");
  EXPECT_EQ(scr().at(5, 1).attr, 0x17);
  EXPECT_EQ(app.session.history.entries[0], "DAYTIME");
}

// The dispatcher hides the cursor before it runs a command; every prompt of a
// command shows it while it waits for the answer and hides it again after.
TEST_F(TerminalTest, PromptsShowTheCursorWhileTheyWait) {
  struct Case {
    const char* line;
    std::vector<std::string> answers;  // one per prompt
  };
  const std::vector<Case> cases = {
      {"??", {"x\r"}},
      {"POST", {"\r"}},
      {"SAVE", {"REC.TXT\r", "\r", "N\r"}},
      {"YAPPD", {"\r"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    w.type(std::string(c.line) + "\r");
    int prompts = 0;
    for (const std::string& a : c.answers) {
      w.script([&prompts, a](SimPlatform& p) {
        ++prompts;
        EXPECT_TRUE(p.last_presented.cursor_visible()) << "prompt " << prompts;
        p.type(a);
      });
    }
    loop();
    EXPECT_EQ(prompts, static_cast<int>(c.answers.size()));
    EXPECT_FALSE(scr().cursor_visible());
    EXPECT_FALSE(w.last_presented.cursor_visible());
  }
  // A cursor that was shown stays shown.
  scr().set_cursor_visible(true);
  w.script([](SimPlatform& p) { p.type("x\r"); });
  EXPECT_EQ(input(app, "Name"), "x");
  EXPECT_TRUE(scr().cursor_visible());
}

TEST_F(TerminalTest, IdleLoopWaitsInsteadOfSpinning) {
  w.tnc_sends_at(SimPlatform::sec(5), "x");
  loop();
  // One wait reached the byte at 5 s; the loop did not pass time in small steps.
  EXPECT_EQ(w.t, SimPlatform::sec(5));
  EXPECT_LE(w.presents, 4);
}

TEST_F(TerminalTest, TextInQuickBurstsIsDrawnAtMostEvery10MsAndTheLastBeforeTheWait) {
  // A line every millisecond for 200 ms, as a network server hands on a
  // flood: the screen is not drawn once per burst. The flood starts once
  // the start-up is over.
  const Nanos t0 = w.t;
  for (int i = 0; i < 200; ++i)
    w.tnc_sends_at(t0 + SimPlatform::sec(0.001 * (i + 1)), "burst " + std::to_string(i) + "\r\n");
  const int before = w.presents;
  loop();
  EXPECT_LE(w.presents - before, 200 / 10 + 3);
  EXPECT_GE(w.presents - before, 200 / 10 - 3) << "drawn on the way, not only at the end";
  // The program stalled in a wait with nothing more to come: what it drew
  // before that wait is the whole text.
  EXPECT_EQ(w.last_presented.row_text(3 + 17).substr(0, 10), "burst 199 ");
  EXPECT_EQ(w.last_presented, scr());
}

TEST_F(TerminalTest, XonXoffHandlerPausesUntilXonAndDropsOtherBytes) {
  w.tnc_sends("\x13");
  w.tnc_sends_at(SimPlatform::sec(3),
                 "ab\x11"
                 "c");
  svc.serial.waiting();
  while (svc.serial.waiting() == 0) svc.loop.wait();
  xon_xoff_handler(app);
  EXPECT_FALSE(app.flow.paused);
  EXPECT_EQ(w.t, SimPlatform::sec(3));
  EXPECT_EQ(svc.serial.waiting(), 1u);  // "c" is left for the next call
  EXPECT_EQ(app.session.receive_buffer.text(), "");
  // CTRL-B ends a pause that no XON ends.
  w.tnc_sends("\x13");
  w.key_at(SimPlatform::sec(10), "\x02");
  svc.serial.read_byte();
  while (svc.serial.waiting() == 0) svc.loop.wait();
  xon_xoff_handler(app);
  EXPECT_FALSE(app.flow.paused);
  EXPECT_TRUE(app.flow.stop_requested);
}

}  // namespace
}  // namespace kestav::testing
