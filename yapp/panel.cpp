// SPDX-License-Identifier: GPL-3.0-or-later
#include "yapp/panel.h"

#include <charconv>
#include <string>

namespace kestav {
namespace {

constexpr int kBoxColumn = 12;
constexpr int kInside = 50;

// The row is built as one string of kInside + 2 = 52 cells, so it covers columns 12 to 63 and both
// borders go out in a single print.
void box_row(Screen& s, int row, char left, char fill, char right) {
  s.locate(row, kBoxColumn);
  std::string line(kInside + 2, fill);
  line.front() = left;
  line.back() = right;
  s.print(line);
}

}  // namespace

void draw_transfer_box(Screen& s, int bottom_row) {
  s.set_colors(colour::kFrame);
  box_row(s, 3, '\xc9', '\xcd', '\xbb');
  box_row(s, 4, '\xba', ' ', '\xba');
  box_row(s, 5, '\xcc', '\xcd', '\xb9');
  for (int r = 6; r < bottom_row; ++r) box_row(s, r, '\xba', ' ', '\xba');
  box_row(s, bottom_row, '\xc8', '\xcd', '\xbc');
}

void print_at(Screen& s, int row, int col, std::string_view text) {
  s.locate(row, col);
  s.print(text);
}

void blank_at(Screen& s, int row, int col, int n) {
  s.locate(row, col);
  s.print_spaces(n);
}

void print_whole_number(Screen& s, int64_t v) {
  char buf[24];
  char* p = buf;
  if (v >= 0) *p++ = ' ';
  // The end given to to_chars is one short of the buffer, which reserves the cell for the trailing
  // blank. The longest int64_t takes 20 characters with its sign, so the conversion always fits.
  p = std::to_chars(p, buf + sizeof buf - 1, v).ptr;
  *p++ = ' ';
  s.print(std::string_view(buf, static_cast<size_t>(p - buf)));
}

void CounterDigits::shown(int64_t n) {
  len_ = std::to_chars(digits_, digits_ + sizeof digits_, n).ptr - digits_;
  shown_ = n;
}

void CounterDigits::step(int64_t n) {
  std::ptrdiff_t first = 0;  // the first digit that changes
  // From 53 to 54 only the last digit is touched. From 199 to 200 both nines become 0, first ends
  // at 0 and the 1 becomes 2. Any other jump, or a first call without shown(), converts the whole
  // number.
  if (n == shown_ + 1 && len_ > 0) {
    first = len_ - 1;
    while (first >= 0 && digits_[first] == '9') digits_[first--] = '0';
    if (first >= 0) {
      ++digits_[first];
      shown_ = n;
    } else {
      // All digits were nines, as in 999 to 1000: the number grows by a digit, so it is converted
      // anew and rewritten from its first column.
      first = 0;
      shown(n);
    }
  } else {
    shown(n);
  }
  s_.locate(row_, col_ + static_cast<int>(first));
  for (std::ptrdiff_t i = first; i < len_; ++i) s_.put(static_cast<uint8_t>(digits_[i]));
  s_.put(' ');
}

}  // namespace kestav
