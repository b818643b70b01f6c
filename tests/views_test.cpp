// SPDX-License-Identifier: GPL-3.0-or-later
// The displays that cover the screen: the receive buffer viewer, the help
// box, the function key list and the DOS shell. Each is run directly from
// the state its caller leaves, and through the keys and command words that
// reach it from the main loop.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/dos_shell.h"
#include "core/flow_control.h"
#include "core/windows.h"
#include "platform/kerror.h"
#include "platform/services.h"
#include "program/main_loop.h"
#include "program/screen_frame.h"
#include "support/kestav_fixture.h"
#include "views/buffer_viewer.h"
#include "views/help_box.h"
#include "views/key_list.h"

namespace kestav::testing {
namespace {

using sim::SimPlatform;

constexpr uint8_t attr(int fg, int bg = 1) {
  return static_cast<uint8_t>(bg << 4 | fg);
}

// "L01" CR ... one numbered line per CR.
std::string numbered_lines(int n) {
  std::string s;
  for (int i = 1; i <= n; ++i) s += "L" + std::string(i < 10 ? "0" : "") + std::to_string(i) + "\r";
  return s;
}

std::string blanks(size_t n) {
  return std::string(n, ' ');
}

class ViewsTest : public KestavTest {
 protected:
  // The displays are entered with the function-key events off; loop()
  // switches them on, as the main loop has them between lines.
  void SetUp() override {
    ready();
    fkeys_off(app);
  }

  bool loop() {
    fkeys_on(app);
    return step([&] { main_loop(app); });
  }
  uint8_t tnc_attr(int r, int c) const { return svc.screen.at(3 + r, c).attr; }
  // The first n characters of a TNC window row.
  std::string tnc_text(int r, size_t n) const { return tnc_row(r).substr(0, n); }
  bool tnc_row_blank(int r) const { return tnc_row(r) == blanks(80); }
  // The next key the program would read, "" when none is waiting.
  std::string next_key() {
    svc.loop.boundary_now();
    return svc.loop.read_key();
  }
  // Every cell that differs from an earlier image, as "row,col". With
  // blank_fg_free, a blank counts as unchanged while its background is: a
  // line finished after a display clears the command window in the colours
  // that display left.
  std::string changed_cells(const ScreenImage& before, bool blank_fg_free = false) const {
    const ScreenImage now = svc.screen.image();
    std::string out;
    for (size_t i = 0; i < now.size(); i += 2) {
      const bool blank = now[i] == ' ' && before[i] == ' ';
      const uint8_t mask = blank && blank_fg_free ? 0xF0 : 0xFF;
      if (now[i] != before[i] || (now[i + 1] & mask) != (before[i + 1] & mask))
        out += std::to_string(i / 160 + 1) + "," + std::to_string(i % 160 / 2 + 1) + " ";
    }
    return out;
  }
  std::string visible_changes(const ScreenImage& before) const { return changed_cells(before, true); }

  // Fills every cell of the TNC window with varied glyphs and colours and
  // leaves the TNC window current with the cursor in its middle, saved as
  // the TNC cursor. The command window is left as a finished line leaves
  // it: 77 blanks in 7 on 1.
  void paint() {
    Screen& s = scr();
    select_tnc_window(app);
    for (int r = 1; r <= 18; ++r) {
      s.locate(r, 1);
      s.set_colors(r % 16, r % 8);
      std::string t;
      for (int c = 0; c < 80; ++c) t += static_cast<char>(33 + (r * 7 + c * 3) % 220);
      s.print(t);
    }
    select_command_window(app);
    s.set_colors(7, 1);
    s.print_spaces(77);
    select_tnc_window(app);
    s.set_colors(14, 1);
    s.locate(7, 33);
    save_tnc_cursor(app);
  }

  // The viewer as the keyboard step enters it: command window current in
  // 7 on 1, the key just read in the last key.
  bool viewer(const std::string& key) {
    select_command_window(app);
    scr().set_colors(7, 1);
    app.label = 506;  // where the keyboard step read the key
    return step([&] { run_buffer_viewer(app, key); });
  }
  void expect_back_in_command_window() {
    EXPECT_EQ(scr().view_top(), 24);
    EXPECT_EQ(scr().view_left(), 2);
    EXPECT_EQ(scr().view_right(), 78);
    EXPECT_EQ(scr().cursor_row(), 1);
    EXPECT_EQ(scr().cursor_col(), 1);
  }
  void expect_help_box() const;
  // After a display reached from the main loop: the screen as before, the
  // TNC window current at the TNC cursor paint() left, in 14 on 1, nothing
  // sent and the command line empty.
  void expect_idle_as_before(const ScreenImage& before) {
    EXPECT_EQ(visible_changes(before), "");
    EXPECT_EQ(w.sent, "");
    EXPECT_EQ(app.session.command_line, "");
    EXPECT_EQ(scr().view_top(), 4);
    EXPECT_EQ(scr().cursor_row(), 7);
    EXPECT_EQ(scr().cursor_col(), 33);
    EXPECT_EQ(scr().fg(), 14);
  }
};

// ---------------------------------------------------------------- viewer

TEST_F(ViewsTest, ViewerPagesFortyLinesSixteenAtATime) {
  for (const char* next : {"\t", "\r"}) {
    SCOPED_TRACE(next[0] == '\t' ? "TAB" : "CR");
    paint();
    select_command_window(app);
    scr().print("typed");
    const ScreenImage before = scr().image();
    set_buffer(numbered_lines(40));
    int pages = 0;
    w.script([&](SimPlatform& p) {
      ++pages;
      // The window was cleared: the first page from its top row, in 15 on 1.
      for (int r = 1; r <= 16; ++r)
        EXPECT_EQ(tnc_text(r, 4), numbered_lines(40).substr(4 * (r - 1), 3) + " ");
      EXPECT_TRUE(tnc_row_blank(17));
      EXPECT_TRUE(tnc_row_blank(18));
      EXPECT_EQ(tnc_attr(1, 1), attr(15));
      EXPECT_EQ(tnc_attr(18, 80), attr(7));  // cleared in the colours at entry
      EXPECT_EQ(scr().cursor_row(), 17);
      p.key(next);
    });
    w.script([&](SimPlatform& p) {
      ++pages;
      // Not cleared between pages: the second page scrolls on from the first.
      EXPECT_EQ(tnc_text(1, 4), "L16 ");
      EXPECT_EQ(tnc_text(17, 4), "L32 ");
      EXPECT_TRUE(tnc_row_blank(18));
      p.key(next);
    });
    w.script([&](SimPlatform& p) {
      ++pages;
      EXPECT_EQ(tnc_text(1, 4), "L26 ");
      EXPECT_EQ(tnc_text(15, 4), "L40 ");
      EXPECT_TRUE(tnc_row_blank(16));
      EXPECT_EQ(tnc_row(17), " [ end of buffered text ] " + blanks(54));
      EXPECT_EQ(tnc_attr(17, 2), attr(14));
      EXPECT_TRUE(tnc_row_blank(18));
      p.key(next);
    });
    w.script([&](SimPlatform&) { ADD_FAILURE() << "the viewer waited after the last page"; });
    ASSERT_TRUE(viewer("\t"));
    EXPECT_EQ(pages, 3);
    EXPECT_EQ(changed_cells(before), "");
    expect_back_in_command_window();
    EXPECT_EQ(buffer(), numbered_lines(40));
    EXPECT_FALSE(exists("BUFFER.TXT"));
    w.actions.clear();
  }
}

TEST_F(ViewsTest, ViewerTreatsFewerThan100CharactersAsEmpty) {
  struct Case {
    size_t length;
    bool shown;
  };
  for (const Case c : {Case{0, false}, Case{99, false}, Case{100, true}}) {
    SCOPED_TRACE(c.length);
    paint();
    const ScreenImage before = scr().image();
    set_buffer(std::string(c.length, 'x'));
    w.key("S");  // waiting already: only a viewer that shows a page reads it
    ASSERT_TRUE(viewer("\t"));
    EXPECT_EQ(changed_cells(before), "");
    expect_back_in_command_window();
    if (c.shown) {
      EXPECT_TRUE(exists("BUFFER.TXT"));
      EXPECT_EQ(next_key(), "");
    } else {
      EXPECT_FALSE(exists("BUFFER.TXT"));
      EXPECT_EQ(next_key(), "S");
    }
    std::filesystem::remove(dir / "BUFFER.TXT");
  }
}

TEST_F(ViewsTest, HundredCharactersWithoutCrAreOnePage) {
  set_buffer(std::string(100, 'y'));
  bool waited = false;
  w.script([&](SimPlatform& p) {
    waited = true;
    EXPECT_EQ(tnc_row(1), std::string(80, 'y'));
    EXPECT_EQ(tnc_row(2), std::string(20, 'y') + blanks(60));
    EXPECT_EQ(tnc_text(3, 26), " [ end of buffered text ] ");
    p.key("\r");
  });
  ASSERT_TRUE(viewer("\t"));
  EXPECT_TRUE(waited);
  EXPECT_TRUE(w.actions.empty());
}

TEST_F(ViewsTest, ViewerIgnoresOtherKeysAndLeavesOnEsc) {
  paint();
  const ScreenImage before = scr().image();
  set_buffer(numbered_lines(40));
  w.script([&](SimPlatform& p) {
    p.key("x");
    p.key("q");
    p.key(key::ext(key::kUp));
    p.key(key::ext(key::fkey_scan(0)));
    p.key(key::ext(key::kPgDn));
  });
  w.script([&](SimPlatform& p) {
    // Still the first page: none of those keys paged on.
    EXPECT_EQ(tnc_text(1, 4), "L01 ");
    EXPECT_TRUE(tnc_row_blank(17));
    p.key("\t");
  });
  w.script([&](SimPlatform& p) {
    EXPECT_EQ(tnc_text(17, 4), "L32 ");
    p.key("\x1b");
  });
  ASSERT_TRUE(viewer("\t"));
  EXPECT_TRUE(w.actions.empty());
  EXPECT_EQ(changed_cells(before), "");
  expect_back_in_command_window();
  EXPECT_FALSE(exists("BUFFER.TXT"));
}

TEST_F(ViewsTest, SentLinesAndReceivedTextInTheirColours) {
  // Received text, a sent line, its answer, then (for the page break) lines
  // up to the 16th CR, a start mark without its end mark on the 16th line
  // and received text on the next page, and a received CHR 0.
  std::string b = "rx\r";
  b += std::string(
      "\x01"
      "sent\0\r",
      7);
  b += "answer\r";
  b += numbered_lines(12);
  b += "\x01"
       "mark\r";
  b += "next page\r";
  b += std::string("a\0b\r", 4);
  b += std::string(80, 'z');
  set_buffer(b);
  w.script([&](SimPlatform& p) {
    EXPECT_EQ(tnc_text(1, 3), "rx ");
    EXPECT_EQ(tnc_attr(1, 1), attr(15));
    EXPECT_EQ(tnc_text(2, 5), "sent ");  // the marks are not printed
    EXPECT_EQ(tnc_attr(2, 1), attr(12));
    EXPECT_EQ(tnc_attr(2, 4), attr(12));
    EXPECT_EQ(tnc_text(3, 7), "answer ");
    EXPECT_EQ(tnc_attr(3, 1), attr(11));
    EXPECT_EQ(tnc_text(16, 5), "mark ");
    EXPECT_EQ(tnc_attr(16, 1), attr(12));
    EXPECT_TRUE(tnc_row_blank(17));
    p.key("\t");
  });
  w.script([&](SimPlatform& p) {
    // The colour in force carries over to the next page.
    int r = 1;
    while (r < 18 && tnc_text(r, 10) != "next page ") ++r;
    ASSERT_LT(r, 18);
    EXPECT_EQ(tnc_attr(r, 1), attr(12));
    p.key("\x1b");
  });
  ASSERT_TRUE(viewer("\t"));
  EXPECT_TRUE(w.actions.empty());

  // A received CHR 0 switches to 11 like an end mark.
  set_buffer(std::string("a\0b\r", 4) + std::string(100, 'z'));
  w.script([&](SimPlatform& p) {
    EXPECT_EQ(tnc_text(1, 2), "ab");
    EXPECT_EQ(tnc_attr(1, 1), attr(15));
    EXPECT_EQ(tnc_attr(1, 2), attr(11));
    p.key("\x1b");
  });
  ASSERT_TRUE(viewer("\t"));
  EXPECT_TRUE(w.actions.empty());
}

TEST_F(ViewsTest, LongLineWrapsAndCountsAsOneLine) {
  set_buffer(std::string(100, 'w') + "\r" + numbered_lines(20));
  w.script([&](SimPlatform& p) {
    EXPECT_EQ(tnc_row(1), std::string(80, 'w'));
    EXPECT_EQ(tnc_text(2, 21), std::string(20, 'w') + " ");
    EXPECT_EQ(tnc_text(17, 4), "L15 ");  // 16 line ends on 17 rows
    EXPECT_TRUE(tnc_row_blank(18));
    p.key("\x1b");
  });
  ASSERT_TRUE(viewer("\t"));
  EXPECT_TRUE(w.actions.empty());
}

TEST_F(ViewsTest, SaveWritesTheWholeBufferWithCrLfAndTheEndLine) {
  for (const char* key : {"S", "s"}) {
    SCOPED_TRACE(key);
    // An older, longer BUFFER.TXT is replaced.
    write_file("BUFFER.TXT", std::string(5000, '#'));
    paint();
    const ScreenImage before = scr().image();
    const std::string tail = numbered_lines(40);
    set_buffer("AB\r" + std::string("\x01X\0\r", 4) + "\x01\x02\xaa\xff" + tail);
    std::string tail_on_disk;
    for (int i = 1; i <= 40; ++i) tail_on_disk += tail.substr(4 * static_cast<size_t>(i - 1), 3) + "\r\n";
    // S on the first page: the pages not yet shown are saved too.
    w.script([&](SimPlatform& p) {
      EXPECT_TRUE(tnc_row_blank(17));
      p.key(key);
    });
    ASSERT_TRUE(viewer("\t"));
    EXPECT_TRUE(w.actions.empty());
    EXPECT_EQ(read_file("BUFFER.TXT"), "AB\r\n" + std::string("\x01X\0\r\n", 5) + "\x01\x02\xaa\xff" +
                                           tail_on_disk + " [ END OF SAVED BUFFER ] \r\n");
    EXPECT_EQ(changed_cells(before), "");
    expect_back_in_command_window();
    // The channel is closed again: the save can run once more.
    EXPECT_NO_THROW(svc.files.open(6, "OTHER.TXT", Files::Mode::Output));
    svc.files.close(6);
  }
}

TEST_F(ViewsTest, SaveFailureReachesTheHandlerWithTheOpenLabel) {
  std::filesystem::create_directory(dir / "BUFFER.TXT");  // cannot be opened for output
  set_buffer(numbered_lines(40));
  w.script([](SimPlatform& p) { p.key("S"); });
  try {
    viewer("\t");
    ADD_FAILURE() << "the save reported no error";
  } catch (const KError&) {
    EXPECT_EQ(app.label, 506);
  }
}

TEST_F(ViewsTest, ClearKeyEmptiesTheBufferAfterAPause) {
  for (const size_t length : {size_t{0}, size_t{500}}) {
    SCOPED_TRACE(length);
    paint();
    const ScreenImage before = scr().image();
    set_buffer(std::string(length, 'c'));
    const Nanos start = w.t;
    ASSERT_TRUE(viewer("\xaa"));
    // The message was on the screen for the pause of 1.5 s (27 clock ticks).
    EXPECT_EQ(w.last_presented.row_text(4), " [ buffer cleared ] " + blanks(60));
    EXPECT_EQ(w.last_presented.at(4, 2).attr, attr(15));
    EXPECT_GE(w.t - start, SimPlatform::sec(1.48));
    EXPECT_LE(w.t - start, SimPlatform::sec(1.49));
    EXPECT_EQ(buffer(), "");
    EXPECT_EQ(changed_cells(before), "");
    expect_back_in_command_window();
  }
  // Nothing is left to page through: TAB awaits no key.
  w.key("\t");
  ASSERT_TRUE(viewer("\t"));
  EXPECT_EQ(next_key(), "\t");
}

TEST_F(ViewsTest, TabAndClearKeyReachTheViewerFromTheMainLoop) {
  paint();
  const ScreenImage before = scr().image();
  set_buffer(numbered_lines(40));
  w.type("half");
  w.key("\t");
  bool shown = false;
  w.script([&](SimPlatform& p) {
    shown = true;
    EXPECT_EQ(tnc_text(1, 4), "L01 ");
    EXPECT_EQ(tnc_text(16, 4), "L16 ");
    p.key("\x1b");
  });
  loop();
  EXPECT_TRUE(shown);
  // The half-typed line was dropped.
  expect_idle_as_before(before);

  w.key("\xaa");
  loop();
  EXPECT_EQ(buffer(), "");
  expect_idle_as_before(before);
  // Typed text arriving later goes on into the emptied buffer.
  w.type("go\r");
  loop();
  EXPECT_EQ(buffer(), std::string("\x01go\0\r", 5));
}

// ---------------------------------------------------------------- help box

const std::vector<std::string>& help_texts() {
  static const std::vector<std::string> t = {
      " KESTAV is designed to be as basic as possible.",
      " Use EXIT       to exit from the program.",
      " Use DAYTIME    to set the KPC-4's Date and Time.",
      " Use DATETIME   to set TINY2's Date and Time.",
      " Use DOS        to Shell to Dos (EXIT to return).",
      " Use SAVE       to save an ASCII file.",
      " Use POST       to post an ASCII file to some one.",
      " Use CLS        to clear the TNC window.",
      " Use YAPPD      to down load a file from someone.",
      " Use YAPPU      to up load a file to someone.",
      " ESCAPE KEY     to view Function key settings",
      " TAB KEY        to view buffer.",
      " <SHIFT><\xaa>     to empty buffer.",
      "     To save the buffer use S when viewing it.",
  };
  return t;
}

// The box as the cleared TNC window shows it, rows 1 to 17.
void ViewsTest::expect_help_box() const {
  EXPECT_EQ(tnc_row(1), blanks(80));
  EXPECT_EQ(tnc_row(2), "\xc9" + std::string(53, '\xcd') + "\xbb" + blanks(25));
  for (size_t i = 0; i < 14; ++i) {
    const std::string& text = help_texts()[i];
    EXPECT_EQ(tnc_row(3 + static_cast<int>(i)),
              "\xba" + text + blanks(53 - text.size()) + "\xba" + blanks(25))
        << i + 1;
    if (i >= 1 && i <= 12) {
      EXPECT_EQ(text.substr(16, 3), "to ") << i + 1;
    }
  }
  EXPECT_EQ(tnc_row(17), "\xc8" + std::string(53, '\xcd') + "\xbc" + blanks(25));
}

TEST_F(ViewsTest, HelpBoxShowsItsFourteenLinesUntilEnter) {
  paint();
  select_command_window(app);
  scr().print("cmd");
  enter_tnc_window(app);
  scr().set_colors(7, 1);
  // The help box takes the TNC cursor from where the cursor stands.
  scr().locate(11, 5);
  const ScreenImage before = scr().image();
  const std::string prompt = "Press any RETURN to continue";
  w.script([&](SimPlatform& p) {
    expect_help_box();
    EXPECT_EQ(tnc_attr(2, 1), attr(7));
    EXPECT_EQ(tnc_attr(10, 30), attr(7));
    EXPECT_EQ(tnc_row(18), prompt + blanks(80 - prompt.size()));
    EXPECT_EQ(scr().cursor_row(), 18);
    EXPECT_EQ(scr().cursor_col(), static_cast<int>(prompt.size()) + 1);
    p.type("junk\x1b");
  });
  w.script([&](SimPlatform& p) {
    // ESC erased the reply and the prompt is still waiting.
    EXPECT_EQ(tnc_row(18), prompt + blanks(80 - prompt.size()));
    p.type("more\r");
  });
  ASSERT_TRUE(step([&] { show_help_box(app); }));
  EXPECT_TRUE(w.actions.empty());
  EXPECT_EQ(changed_cells(before), "");
  EXPECT_EQ(scr().view_top(), 4);
  EXPECT_EQ(scr().cursor_row(), 11);
  EXPECT_EQ(scr().cursor_col(), 5);
  EXPECT_EQ(app.tnc_cursor.row, 11);
  EXPECT_EQ(app.tnc_cursor.col, 5);
  EXPECT_EQ(w.sent, "");
}

TEST_F(ViewsTest, HelpCommandReachesTheBoxFromTheMainLoop) {
  paint();
  const ScreenImage before = scr().image();
  w.type("??\r");
  bool shown = false;
  w.script([&](SimPlatform& p) {
    shown = true;
    expect_help_box();
    p.type("x\r");
  });
  loop();
  EXPECT_TRUE(shown);
  EXPECT_EQ(changed_cells(before), "");  // exact: the command window was cleared before the box
  expect_idle_as_before(before);
  EXPECT_EQ(buffer(), "");
  EXPECT_EQ(app.session.history.entries[0], "??");
}

// ---------------------------------------------------------------- key list

TEST_F(ViewsTest, KeyListShowsThePrefixesAndLabels) {
  for (int i = 0; i < 12; ++i) app.config.labels[static_cast<size_t>(i)] = "label " + std::to_string(i + 1);
  app.config.labels[4] = "";                     // neither macro nor label: the prefix alone
  app.config.labels[11] = std::string(72, 'm');  // exactly fills its row
  const std::vector<std::string> prefixes = {" F1  :- ", " F2  :- ", " F3  :- ", " F4  :- ",
                                             " F5  :- ", " F6  :- ", " F7  :- ", " F8  :- ",
                                             " F9  :- ", " F10 :- ", " F11 :- ", " F12 :- "};
  for (const std::string& ending_key : {std::string("a"), key::ext(key::fkey_scan(2)), key::ext(key::kUp)}) {
    paint();
    select_command_window(app);
    scr().print("typed");
    enter_tnc_window(app);
    const ScreenImage before = scr().image();
    w.script([&](SimPlatform& p) {
      EXPECT_EQ(tnc_row(1), "  FUNCTION KEY LIST" + blanks(61));
      EXPECT_EQ(tnc_row(2), "  " + std::string(17, '\xcd') + blanks(61));
      EXPECT_EQ(tnc_attr(1, 3), attr(14));
      EXPECT_EQ(tnc_attr(2, 3), attr(14));
      EXPECT_TRUE(tnc_row_blank(3));
      for (int k = 0; k < 12; ++k) {
        const std::string text = prefixes[static_cast<size_t>(k)] + app.config.labels[static_cast<size_t>(k)];
        EXPECT_EQ(tnc_row(4 + k), text + blanks(80 - text.size())) << k + 1;
        EXPECT_EQ(tnc_attr(4 + k, 2), attr(11)) << k + 1;
      }
      EXPECT_TRUE(tnc_row_blank(16));
      EXPECT_EQ(tnc_row(17), "  PRESS ANY KEY TO CONTINUE" + blanks(53));
      EXPECT_EQ(tnc_attr(17, 3), attr(14));
      EXPECT_EQ(scr().cursor_row(), 18);
      EXPECT_EQ(scr().cursor_col(), 1);
      p.key(ending_key);
      p.key("z");
    });
    ASSERT_TRUE(step([&] { show_key_list(app); }));
    EXPECT_TRUE(w.actions.empty());
    EXPECT_EQ(changed_cells(before), "");
    EXPECT_EQ(scr().view_top(), 4);
    EXPECT_EQ(scr().fg(), 14);
    EXPECT_EQ(scr().bg(), 1);
    // One key was taken, an extended key whole.
    EXPECT_EQ(next_key(), "z");
  }
}

TEST_F(ViewsTest, LongLabelWrapsAndScrollsTheList) {
  app.config.labels[0] = std::string(72, 'a') + "b";  // 73 characters
  w.script([&](SimPlatform& p) {
    EXPECT_EQ(tnc_row(1), "  " + std::string(17, '\xcd') + blanks(61));
    EXPECT_EQ(tnc_row(3), " F1  :- " + std::string(72, 'a'));
    EXPECT_EQ(tnc_row(4), "b" + blanks(79));
    EXPECT_EQ(tnc_text(5, 8), " F2  :- ");
    EXPECT_EQ(tnc_text(17, 27), "  PRESS ANY KEY TO CONTINUE");
    EXPECT_TRUE(tnc_row_blank(18));
    p.key(" ");
  });
  ASSERT_TRUE(step([&] { show_key_list(app); }));
  EXPECT_TRUE(w.actions.empty());
}

TEST_F(ViewsTest, EscReachesTheKeyListFromTheMainLoop) {
  app.config.labels[0] = "first";
  paint();
  const ScreenImage before = scr().image();
  w.type("par");
  w.key("\x1b");
  bool shown = false;
  w.script([&](SimPlatform& p) {
    shown = true;
    EXPECT_EQ(tnc_text(1, 19), "  FUNCTION KEY LIST");
    EXPECT_EQ(tnc_text(4, 14), " F1  :- first ");
    p.key("q");
  });
  loop();
  EXPECT_TRUE(shown);
  expect_idle_as_before(before);
  EXPECT_EQ(next_key(), "");  // the key that ended the list was taken
}

// ---------------------------------------------------------------- DOS shell

TEST_F(ViewsTest, ShellGetsTheTerminalAndTheScreenComesBack) {
  for (const std::string command : {"", "dir /w"}) {
    SCOPED_TRACE(command);
    paint();
    select_command_window(app);
    scr().print("typed");
    scr().set_colors(7, 1);
    const ScreenImage before = scr().image();
    w.shell_commands.clear();
    Nanos returned = 0;
    w.normal_screen.clear();
    w.on_shell = [&](SimPlatform& p, const std::string&) {
      // The two lines on the cleared whole screen in 7 on 1, and on the
      // terminal's normal screen, where the shell runs.
      EXPECT_EQ(row(1), "Your in Dos." + blanks(68));
      EXPECT_EQ(row(2), "Type EXIT to return to KESTAV." + blanks(50));
      EXPECT_EQ(row(25), blanks(80));
      EXPECT_EQ(scr().at(25, 80).attr, attr(7));
      EXPECT_EQ(scr().at(1, 1).attr, attr(7));
      EXPECT_EQ(p.normal_screen,
                (std::vector<std::string>{"Your in Dos.", "Type EXIT to return to KESTAV."}));
      EXPECT_TRUE(p.suspended);
      EXPECT_TRUE(p.port_open);
      // What the shell's programs draw over the terminal.
      ScreenImage drawn{};
      for (size_t i = 0; i < drawn.size(); ++i) drawn[i] = static_cast<uint8_t>(i % 2 ? 0x46 : 'o');
      scr().set_image(drawn);
      returned = p.t;
    };
    ASSERT_TRUE(step([&] { run_dos_shell(app, command); }));
    ASSERT_EQ(w.shell_commands, std::vector<std::string>{command});
    EXPECT_FALSE(w.suspended);
    // The cleared screen stood for the pause of 1.5 s.
    EXPECT_GE(w.t - returned, SimPlatform::sec(1.48));
    EXPECT_LE(w.t - returned, SimPlatform::sec(1.49));
    EXPECT_EQ(w.last_presented.row_text(1), blanks(80));
    EXPECT_EQ(w.last_presented.at(12, 40).attr, attr(7));
    EXPECT_EQ(changed_cells(before), "");
    expect_back_in_command_window();
    EXPECT_EQ(scr().fg(), 14);
    EXPECT_EQ(scr().bg(), 1);
    EXPECT_TRUE(svc.serial.is_open());
  }
}

TEST_F(ViewsTest, DosCommandFromTheMainLoopKeepsTheSerialChannel) {
  for (const char* word : {"DOS", "dos"}) {
    SCOPED_TRACE(word);
    paint();
    const std::vector<std::string> before_rows = [&] {
      std::vector<std::string> r;
      for (int i = 1; i <= 25; ++i) r.push_back(row(i));
      return r;
    }();
    w.shell_commands.clear();
    w.on_shell = [&](SimPlatform& p, const std::string&) {
      EXPECT_TRUE(p.suspended);
      p.tnc_sends("while away\r\n");
    };
    w.type(std::string(word) + "\r");
    loop();
    ASSERT_EQ(w.shell_commands, std::vector<std::string>{""});
    EXPECT_EQ(w.sent, "");
    // The screen is back; what the TNC sent meanwhile waited and then
    // appeared at the TNC cursor.
    for (int r = 1; r <= 25; ++r) {
      if (r == 3 + 7) {
        EXPECT_EQ(row(r).substr(0, 32), before_rows[static_cast<size_t>(r - 1)].substr(0, 32));
        EXPECT_EQ(row(r).substr(32, 10), "while away");
        EXPECT_EQ(scr().at(r, 33).attr, attr(14));
      } else {
        EXPECT_EQ(row(r), before_rows[static_cast<size_t>(r - 1)]) << r;
      }
    }
    EXPECT_EQ(buffer(), "while away\r");
    app.session.receive_buffer.clear();
  }
}

}  // namespace
}  // namespace kestav::testing
