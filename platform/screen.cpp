// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/screen.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/kerror.h"

namespace kestav {

// Draws text into an in-memory grid of cells, each a byte and an attribute, through a window with
// its own cursor. Text enters through put(), put_glyph() and put_run(), which share row_, col_ and
// wrap_pending_; rows and columns count from 1 on the whole screen, while locate() takes them
// relative to the window. Filling the window's last column only sets wrap_pending_, and the next
// write moves on and scrolls if needed. cells_.chars holds a glyph's extra value beside its cell,
// so code that changes a cell must update both.
Screen::Screen() = default;

void Screen::set_text_mode() {
  set_viewport(1, 1, kCols, kRows);
}

// Reversed bounds are swapped, not refused. The check comes before any member changes, so a
// refused window leaves the old one and its cursor in place. The cells keep their contents.
void Screen::set_viewport(int left, int top, int right, int bottom) {
  if (left > right) std::swap(left, right);
  if (top > bottom) std::swap(top, bottom);
  if (left < 1 || top < 1 || right > kCols || bottom > kRows)
    throw KError(err::kIllegalFunctionCall,
                 "cannot make a window of columns " + std::to_string(left) + " to " + std::to_string(right) +
                     ", rows " + std::to_string(top) + " to " + std::to_string(bottom),
                 "the screen has 80 columns and 25 rows");
  left_ = left;
  top_ = top;
  right_ = right;
  bottom_ = bottom;
  row_ = top_;
  col_ = left_;
  wrap_pending_ = false;
}

void Screen::clear() {
  // One row of blanks, copied to every row (a fill of two-byte cells is
  // not vectorised; a copy is).
  std::array<Cell, kCols> blanks;
  blanks.fill(Cell{' ', attr()});
  const auto w = static_cast<size_t>(right_ - left_ + 1);
  for (int r = top_; r <= bottom_; ++r) {
    std::memcpy(&cell(r, left_), blanks.data(), sizeof(Cell) * w);
    // Without this the values of earlier glyphs would stay behind under the blanks.
    cells_.chars.clear(index(r, left_), w);
  }
  row_ = top_;
  col_ = left_;
  wrap_pending_ = false;
}

void Screen::set_colors(std::optional<int> fg, std::optional<int> bg) {
  if ((fg && (*fg < 0 || *fg > 31)) || (bg && (*bg < 0 || *bg > 15)))
    throw KError(err::kIllegalFunctionCall,
                 "cannot set the colours " + std::to_string(fg.value_or(fg_)) + " on " +
                     std::to_string(bg.value_or(bg_)),
                 "colours run from 0 to 31 on 0 to 15");
  // The accepted range is wider than what is kept: foreground 20 is stored as 4 and background 9
  // as 1.
  if (fg) fg_ = *fg & 15;
  if (bg) bg_ = *bg & 7;
}

void Screen::locate(std::optional<int> row, std::optional<int> col) {
  locate(row ? *row : cursor_row(), col ? *col : cursor_col());
}

void Screen::locate(int row, int col) {
  const int r = top_ + row - 1;
  const int c = left_ + col - 1;
  // The last screen row can be reached even when it lies below the window: with a window of rows 1
  // to 24, row 25 passes.
  const bool row_ok = (r >= top_ && r <= bottom_) || r == kRows;
  if (!row_ok || c < left_ || c > right_)
    throw KError(err::kIllegalFunctionCall,
                 "cannot move the cursor to row " + std::to_string(r) + ", column " + std::to_string(c),
                 "that is outside the window (rows " + std::to_string(top_) + " to " +
                     std::to_string(bottom_) + ", columns " + std::to_string(left_) + " to " +
                     std::to_string(right_) + ")");
  row_ = r;
  col_ = c;
  wrap_pending_ = false;
}

void Screen::restore_cursor(const SavedCursor& c) {
  locate(c.row, c.col);
  // Must follow locate(), which clears the flag; otherwise text resumed after a full row would
  // overwrite its last cell.
  wrap_pending_ = c.wrap_pending;
}

void Screen::scroll_up() {
  const int w = right_ - left_ + 1;
  if (w == kCols) {
    // Full-width rows are contiguous: one move for the whole block.
    const size_t n = static_cast<size_t>(kCols * (bottom_ - top_));
    std::memmove(&cell(top_, 1), &cell(top_ + 1, 1), sizeof(Cell) * n);
    cells_.chars.move(index(top_, 1), index(top_ + 1, 1), n);
  } else {
    // Going down from the top, each row is copied up before it is itself overwritten.
    for (int r = top_; r < bottom_; ++r) {
      std::memmove(&cell(r, left_), &cell(r + 1, left_), sizeof(Cell) * static_cast<size_t>(w));
      cells_.chars.move(index(r, left_), index(r + 1, left_), static_cast<size_t>(w));
    }
  }
  const Cell blank{' ', attr()};
  std::fill_n(&cell(bottom_, left_), w, blank);
  cells_.chars.clear(index(bottom_, left_), static_cast<size_t>(w));
}

void Screen::next_row() {
  wrap_pending_ = false;
  col_ = left_;
  if (row_ < bottom_)
    ++row_;
  else if (row_ == bottom_)
    scroll_up();
  // else: row 25 below the viewport (reached by locate) stays where it is.
}

// The pending wrap is settled first, so a character in the bottom right cell does not scroll the
// window until another one follows.
void Screen::put(uint8_t c) {
  if (wrap_pending_) next_row();
  cell(row_, col_) = Cell{c, attr()};
  cells_.chars.clear(index(row_, col_), 1);
  if (col_ >= right_)
    wrap_pending_ = true;
  else
    ++col_;
}

void Screen::put_glyph(Glyph g) {
  if (wrap_pending_) next_row();
  cell(row_, col_) = Cell{g.ch, attr()};
  cells_.chars.set(index(row_, col_), g.uni);
  if (col_ >= right_)
    wrap_pending_ = true;
  else
    ++col_;
}

// Leaves the same result as put() for each byte, but works a row at a time. With columns 1 to 80
// and the cursor at 78, five bytes go as three on this row and two on the next, leaving the cursor
// at column 3.
void Screen::put_run(std::string_view glyphs) {
  const uint8_t a = attr();
  const auto* p = reinterpret_cast<const uint8_t*>(glyphs.data());
  size_t n = glyphs.size();
  while (n > 0) {
    if (wrap_pending_) next_row();
    const size_t k = std::min(n, static_cast<size_t>(right_ - col_ + 1));
    Cell* c = &cell(row_, col_);
    for (size_t i = 0; i < k; ++i) c[i] = Cell{p[i], a};
    cells_.chars.clear(index(row_, col_), k);
    p += k;
    n -= k;
    col_ += static_cast<int>(k);
    // col_ is now one past the edge; it goes back to the last column with the wrap pending, as
    // put() leaves it.
    if (col_ > right_) {
      col_ = right_;
      wrap_pending_ = true;
    }
  }
}

// Keeps a text of n cells whole by starting a new row when it fits in a row but not in the rest of
// this one. A text wider than the window starts at the cursor and wraps.
void Screen::make_room(int n) {
  const int width = right_ - left_ + 1;
  const int left_on_row = wrap_pending_ ? 0 : right_ - col_ + 1;
  if (n > left_on_row && n <= width && (col_ != left_ || wrap_pending_)) next_row();
}

void Screen::print(std::string_view text) {
  make_room(static_cast<int>(text.size()));
  for (char ch : text) put(static_cast<uint8_t>(ch));
}

void Screen::newline() {
  // next_row() also clears a pending wrap, so a newline after an exactly full row advances one
  // row, not two.
  next_row();
}

void Screen::print_spaces(int n) {
  // Brings the count into 0 to 79: 83 gives 3, 80 gives none and -3 gives 77.
  n %= kCols;
  if (n < 0) n += kCols;
  for (int i = 0; i < n; ++i) put(' ');
}

std::string number_text(double v) {
  if (v == std::floor(v) && std::fabs(v) < 1e15) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.0f", v);
    return buf;
  }
  char buf[40];
  // Shortest form that reads back as the single-precision value. The digits
  // are those of that value: a double halfway between two singles would
  // read back as the other one.
  const float single = static_cast<float>(v);
  // Nine significant digits are enough to tell any two singles apart, so the loop need go no
  // further. A third stops at eight digits and ends up as .33333334.
  for (int p = 1; p <= 9; ++p) {
    std::snprintf(buf, sizeof buf, "%.*g", p, static_cast<double>(single));
    if (static_cast<float>(std::strtod(buf, nullptr)) == single) break;
  }
  std::string s = buf;
  if (s.rfind("0.", 0) == 0) s.erase(0, 1);
  if (s.rfind("-0.", 0) == 0) s.erase(1, 1);
  return s;
}

void Screen::print_number(double v) {
  // A space stands where the minus sign would be: 5 gives " 5 " and -5 gives "-5 ". Printing it as
  // one string lets make_room() keep the number on one row.
  std::string s = (v < 0 ? "" : " ") + number_text(v) + " ";
  print(s);
}

// Only the picture's length and the place of its point count. "###.##" means width 6 with 2
// decimals: 3.14159 is padded to "  3.14", and 1234.5 becomes "%1234.50".
std::string using_text(std::string_view picture, double v) {
  const auto dot = picture.find('.');
  const int decimals = dot == std::string_view::npos ? 0 : static_cast<int>(picture.size() - dot - 1);
  const int width = static_cast<int>(picture.size());
  char buf[64];
  std::snprintf(buf, sizeof buf, "%*.*f", width, decimals, v);
  std::string s = buf;
  if (static_cast<int>(s.size()) > width) s = "%" + s;  // does not fit the picture
  return s;
}

void Screen::print_using(std::string_view picture, double v) {
  print(using_text(picture, v));
}

ScreenImage Screen::image() const {
  ScreenImage img{};
  for (size_t i = 0; i < cells_.cell.size(); ++i) {
    img[2 * i] = cells_.cell[i].ch;
    img[2 * i + 1] = cells_.cell[i].attr;
  }
  return img;
}

void Screen::set_image(const ScreenImage& img) {
  for (size_t i = 0; i < cells_.cell.size(); ++i) cells_.cell[i] = Cell{img[2 * i], img[2 * i + 1]};
  // An image holds only bytes and attributes, so values kept for the former cells would no longer
  // belong to them.
  cells_.chars = CellChars{};
}

// Row and columns are those of the whole screen, both ends included. The cursor stays where it is.
void Screen::put_back_cells(const Cells& copy, int row, int left, int right) {
  const size_t from = index(row, left), n = static_cast<size_t>(right - left + 1);
  std::copy_n(copy.cell.begin() + static_cast<std::ptrdiff_t>(from), n,
              cells_.cell.begin() + static_cast<std::ptrdiff_t>(from));
  cells_.chars.copy_from(copy.chars, from, n);
}

std::string Screen::row_text(int row) const {
  std::string s(kCols, ' ');
  for (int c = 1; c <= kCols; ++c) s[c - 1] = static_cast<char>(at(row, c).ch);
  return s;
}

}  // namespace kestav
