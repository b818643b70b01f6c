// SPDX-License-Identifier: GPL-3.0-or-later
// The drawing helpers of the transfer panels.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/screen.h"
#include "yapp/panel.h"

namespace kestav {
namespace {

TEST(YappPanel, BoxRowsFromColumnTwelveInBrightWhiteOnBlue) {
  for (const int bottom : {13, 14}) {
    Screen s;
    s.set_viewport(1, 4, 80, 21);
    // Starting from foreground 6 means the check for 15 below passes only if drawing the box sets
    // the colour.
    s.set_colors(6, 1);
    s.clear();
    draw_transfer_box(s, bottom);
    // The viewport starts at screen row 4, so its row r is screen row r + 3; offset 11 and 52
    // characters cover columns 12 to 63, two borders around 50 cells.
    auto row = [&](int r) { return s.row_text(r + 3).substr(11, 52); };
    EXPECT_EQ(row(3), "\xc9" + std::string(50, '\xcd') + "\xbb");
    EXPECT_EQ(row(4), "\xba" + std::string(50, ' ') + "\xba");
    EXPECT_EQ(row(5), "\xcc" + std::string(50, '\xcd') + "\xb9");
    for (int r = 6; r < bottom; ++r) EXPECT_EQ(row(r), "\xba" + std::string(50, ' ') + "\xba") << r;
    EXPECT_EQ(row(bottom), "\xc8" + std::string(50, '\xcd') + "\xbc");
    EXPECT_EQ(s.row_text(bottom + 4), std::string(80, ' '));  // nothing below
    EXPECT_EQ(s.row_text(3 + 3).substr(0, 11), std::string(11, ' '));
    // Background 1 times 16 plus foreground 15 gives 0x1F.
    EXPECT_EQ(s.at(3 + 3, 12).attr, 0x1F);
    EXPECT_EQ(s.at(bottom + 3, 63).attr, 0x1F);
    EXPECT_EQ(s.fg(), 15);
    // No line end after the last row: the cursor stays beside it.
    EXPECT_EQ(s.cursor_row(), bottom);
  }
}

TEST(YappPanel, WholeNumbersPrintAsTheScreenPrintsNumbers) {
  for (const int64_t v :
       {int64_t{0}, int64_t{1}, int64_t{9}, int64_t{10}, int64_t{255}, int64_t{256}, int64_t{999999},
        int64_t{2147483647}, int64_t{-2}, int64_t{-1000}, int64_t{123456789012345}}) {
    Screen a, b;
    // Even 123456789012345 is below 2^53, so the conversion to double is exact.
    a.print_number(static_cast<double>(v));
    print_whole_number(b, v);
    EXPECT_EQ(a.row_text(1), b.row_text(1)) << v;
    // A trailing blank looks like an untouched cell in the row text; only the cursor column tells
    // them apart.
    EXPECT_EQ(a.cursor_col(), b.cursor_col()) << v;
  }
}

TEST(YappPanel, PrintAndBlankAtPlaceTheCursorFirst) {
  Screen s;
  s.set_viewport(1, 4, 80, 21);
  print_at(s, 6, 23, "Waiting");
  EXPECT_EQ(s.row_text(9).substr(22, 8), "Waiting ");
  // Columns 24 to 26 hold "ait"; blanking these three leaves the cursor at 24 + 3 = 27.
  blank_at(s, 6, 24, 3);
  EXPECT_EQ(s.row_text(9).substr(22, 8), "W   ing ");
  EXPECT_EQ(s.cursor_col(), 27);
}

}  // namespace
}  // namespace kestav
