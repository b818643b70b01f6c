// SPDX-License-Identifier: GPL-3.0-or-later
// Drawing helpers for the progress panels of the YAPP transfers, in the
// current viewport (the TNC window), rows and columns counted inside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/screen.h"

namespace kestav {

// The double-line box from column 12, fifty cells wide inside, in colour
// 15 on 1: top edge on row 3, a title row 4, a divider on row 5, open rows
// 6 to bottom_row - 1 and the bottom edge on bottom_row. No line ends are
// printed; the colours stay 15 on 1.
void draw_transfer_box(Screen& s, int bottom_row);

// The cursor to row, col, then the text (no line end).
void print_at(Screen& s, int row, int col, std::string_view text);
// The cursor to row, col, then n blanks (no line end).
void blank_at(Screen& s, int row, int col, int n);

// A whole number as Screen::print_number prints it (" 53 ", "-2 "), without
// going through floating point: cheap enough for a counter updated per byte.
void print_whole_number(Screen& s, int64_t v);

// The digits of a count that the panel has just printed as a whole number
// (" 53 ") at a fixed place, kept so that a count that only grows can be
// shown again by rewriting just the digits that changed: one above the last
// is counted up in place, a carry and a cell or two per byte. The cells end
// up as printing the whole number would leave them, the cursor after its
// trailing blank.
class CounterDigits {
 public:
  // col: the column of the first digit, row and col inside the viewport.
  CounterDigits(Screen& s, int row, int col) : s_(s), row_(row), col_(col) {}
  // The count now on the screen.
  void shown(int64_t n);
  // Shows n, which is not below the count shown.
  void step(int64_t n);

 private:
  Screen& s_;
  int row_, col_;
  char digits_[24] = {};
  std::ptrdiff_t len_ = 0;
  int64_t shown_ = -2;
};

}  // namespace kestav
