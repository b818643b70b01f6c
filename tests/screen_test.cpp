// SPDX-License-Identifier: GPL-3.0-or-later
// The screen model: viewports, wrapping, scrolling, numbers, images.
#include "platform/screen.h"

#include <gtest/gtest.h>

#include <random>

#include "platform/kerror.h"

namespace kestav {
namespace {

std::string row(const Screen& s, int r, int from, int len) {
  return s.row_text(r).substr(from - 1, len);
}

TEST(Screen, ViewportPairsInEitherOrderAndBoundsGiveError5) {
  Screen s;
  s.set_viewport(80, 21, 1, 4);
  EXPECT_EQ(s.view_left(), 1);
  EXPECT_EQ(s.view_top(), 4);
  EXPECT_EQ(s.view_right(), 80);
  EXPECT_EQ(s.view_bottom(), 21);
  EXPECT_EQ(s.cursor_screen_row(), 4);
  for (auto [l, t, r, b] : std::vector<std::array<int, 4>>{{0, 1, 80, 25}, {1, 1, 81, 25}, {1, 1, 80, 26}}) {
    try {
      s.set_viewport(l, t, r, b);
      ADD_FAILURE() << "accepted " << l << "," << t << "," << r << "," << b;
    } catch (const KError& e) {
      EXPECT_EQ(e.code, 5);
    }
  }
}

TEST(Screen, LocateIsRelativeToTheViewportWithRow25Exception) {
  Screen s;
  s.set_viewport(2, 24, 78, 24);
  s.locate(1, 5);
  EXPECT_EQ(s.cursor_screen_row(), 24);
  EXPECT_EQ(s.cursor_screen_col(), 6);
  s.set_viewport(1, 4, 80, 21);
  s.locate(22, 1);  // screen row 25 lies below the viewport but may be addressed
  EXPECT_EQ(s.cursor_screen_row(), 25);
  // An omitted coordinate is kept, row 25 among them.
  s.locate(std::nullopt, 7);
  EXPECT_EQ(s.cursor_screen_row(), 25);
  EXPECT_EQ(s.cursor_screen_col(), 7);
  s.locate(2, std::nullopt);
  EXPECT_EQ(s.cursor_screen_row(), 5);
  EXPECT_EQ(s.cursor_screen_col(), 7);
  for (auto [r, c] : std::vector<std::pair<int, int>>{{0, 1}, {19, 1}, {1, 0}, {1, 81}, {23, 1}}) {
    EXPECT_THROW(s.locate(r, c), KError) << r << "," << c;
  }
}

TEST(Screen, TextThatDoesNotFitButIsNoLongerThanARowStartsOnTheNextRow) {
  Screen s;
  s.set_viewport(1, 1, 10, 5);
  s.print("abcdef");
  s.print("ghijk");  // 4 columns left, 5 long: starts on the next row
  EXPECT_EQ(row(s, 1, 1, 10), "abcdef    ");
  EXPECT_EQ(row(s, 2, 1, 5), "ghijk");
  s.clear();
  s.print("abcdef");
  s.print("ghij");  // exactly the 4 columns left
  EXPECT_EQ(row(s, 1, 1, 10), "abcdefghij");
  s.print("k");
  EXPECT_EQ(row(s, 2, 1, 1), "k");
  s.print("123456789");  // 9 do not fit in the 9 left? they do: col 2..10
  EXPECT_EQ(row(s, 2, 1, 10), "k123456789");
  s.print("xy");  // nothing left on row 2
  EXPECT_EQ(row(s, 3, 1, 2), "xy");
  s.print("0123456789AB");  // longer than a row: wraps at the edge
  EXPECT_EQ(row(s, 3, 1, 10), "xy01234567");
  EXPECT_EQ(row(s, 4, 1, 4), "89AB");
}

TEST(Screen, ALineThatFillsTheWidthTakesOneRowAndTheBottomScrolls) {
  Screen s;
  s.set_viewport(1, 4, 80, 21);
  s.set_colors(14, 1);
  for (int i = 0; i < 18; ++i) {
    s.print(std::string(80, static_cast<char>('a' + i)));
    s.newline();
  }
  // 18 full lines and 18 new lines: the 18th new line scrolled once.
  EXPECT_EQ(s.row_text(4), std::string(80, 'b'));
  EXPECT_EQ(s.row_text(20), std::string(80, 'r'));
  EXPECT_EQ(s.row_text(21), std::string(80, ' '));
  EXPECT_EQ(s.at(21, 1).attr, 0x1E);               // new row blank in the current colours
  EXPECT_EQ(s.row_text(3), std::string(80, ' '));  // outside the viewport untouched
  EXPECT_EQ(s.cursor_row(), 18);
  EXPECT_EQ(s.cursor_col(), 1);
}

// Row 25 below the viewport (reached by locate) is a row of its own: a new
// line there, also after a pending wrap, goes back to the row's start and
// scrolls nothing.
TEST(Screen, NewLineOnRow25BelowTheViewportScrollsNothing) {
  Screen s;
  s.set_viewport(1, 4, 80, 21);
  for (int r = 1; r <= 18; ++r) {
    s.locate(r, 1);
    s.print("line " + std::to_string(r));
  }
  for (const int col : {5, 75}) {  // at 75 the text ends in a pending wrap
    SCOPED_TRACE(col);
    s.locate(22, col);
    s.print("status");
    const ScreenImage image = s.image();
    s.newline();
    EXPECT_EQ(s.cursor_screen_row(), 25);
    EXPECT_EQ(s.cursor_screen_col(), 1);
    EXPECT_EQ(s.image(), image);
    EXPECT_EQ(row(s, 4, 1, 6), "line 1");
    EXPECT_EQ(row(s, 21, 1, 7), "line 18");
  }
}

// put_run() fills a row's worth of cells at a time; it must leave cells,
// cursor and pending wrap as put() byte by byte would, in any viewport,
// from any cursor (a pending wrap, row 25 below the viewport).
TEST(Screen, PutRunIsPutByteByByte) {
  std::mt19937 gen(2512);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(gen); };
  for (int round = 0; round < 500; ++round) {
    Screen s;
    const int left = pick(1, 80), right = pick(left, 80), top = pick(1, 25), bottom = pick(top, 25);
    s.set_viewport(left, top, right, bottom);
    s.set_colors(pick(0, 15), pick(0, 7));
    const int height = bottom - top + 1, width = right - left + 1;
    if (pick(0, 3) == 0 && bottom < 25)
      s.locate(25 - top + 1, pick(1, width));
    else
      s.restore_cursor({pick(1, height), pick(1, width), pick(0, 1) == 1});
    std::string text(static_cast<size_t>(pick(0, 3) ? pick(0, 2 * width + 2) : pick(0, 3000)), ' ');
    for (char& c : text) c = static_cast<char>(pick(0, 255));
    Screen want = s;
    for (const char c : text) want.put(static_cast<uint8_t>(c));
    s.put_run(text);
    ASSERT_EQ(s, want) << "round " << round;
  }
}

TEST(Screen, CharactersAreGlyphsAndColoursGoToTheAttribute) {
  Screen s;
  s.set_colors(15, 1);
  s.print(std::string("\r\n\a\x1b\xcd", 5));
  EXPECT_EQ(s.at(1, 1).ch, 13);
  EXPECT_EQ(s.at(1, 2).ch, 10);
  EXPECT_EQ(s.at(1, 5).ch, 0xCD);
  EXPECT_EQ(s.at(1, 5).attr, 0x1F);
  EXPECT_EQ(s.cursor_col(), 6);
}

TEST(Screen, NumbersAndPictures) {
  struct Case {
    double v;
    const char* text;
  };
  for (const Case& c : {Case{53, " 53 "}, Case{0, " 0 "}, Case{-2, "-2 "}, Case{1.5, " 1.5 "},
                        Case{2147483647.0, " 2147483647 "}, Case{0.25, " .25 "},
                        // halfway between two singles: the digits of the single it is
                        Case{-138954824.375, "-1.3895483e+08 "}}) {
    Screen s;
    s.print_number(c.v);
    EXPECT_EQ(s.row_text(1).substr(0, std::string(c.text).size()), c.text) << c.v;
  }
  EXPECT_EQ(using_text("###.#", 2.46), "  2.5");
  EXPECT_EQ(using_text("###.#", 0), "  0.0");
  EXPECT_EQ(using_text("###.#", 999.94), "999.9");
  EXPECT_EQ(using_text("###.#", 12345.6), "%12345.6");
  Screen s;
  s.set_viewport(1, 1, 10, 2);
  s.print("abcdefg");
  s.print_number(1234);  // " 1234 " does not fit on the rest of the row
  EXPECT_EQ(row(s, 2, 1, 6), " 1234 ");
}

TEST(Screen, ImageRoundTripsAndClearUsesCurrentColours) {
  Screen s;
  s.set_colors(15, 1);
  s.clear();
  s.print("hello");
  const ScreenImage img = s.image();
  EXPECT_EQ(img[0], 'h');
  EXPECT_EQ(img[1], 0x1F);
  EXPECT_EQ(img[3999], 0x1F);
  Screen t;
  t.set_image(img);
  EXPECT_EQ(t.row_text(1), s.row_text(1));
  EXPECT_EQ(t.at(25, 80), s.at(25, 80));
}

TEST(Screen, SavedCursorKeepsAPendingWrap) {
  Screen s;
  s.set_viewport(1, 4, 80, 21);
  s.print(std::string(80, 'x'));
  const SavedCursor c = s.save_cursor();
  s.set_viewport(2, 24, 78, 24);
  s.print("typing");
  s.set_viewport(1, 4, 80, 21);
  s.restore_cursor(c);
  s.put('y');
  EXPECT_EQ(s.at(4, 80).ch, 'x');
  EXPECT_EQ(s.at(5, 1).ch, 'y');
}

}  // namespace
}  // namespace kestav
