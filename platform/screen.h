// SPDX-License-Identifier: GPL-3.0-or-later
// The 80 x 25 text screen, as a pure value.
//
// Rows and columns count from 1. Each cell holds a code page 437 byte and
// an attribute byte (background 0-7 in the high nibble, foreground 0-15 in
// the low nibble); the screen image is those two bytes per cell, row by row,
// 4000 bytes in all. A cell may also hold a character that code page 437
// lacks (text in another code page, platform/code_page.h): then its byte is
// the glyph that stands in for it where only code page 437 counts (the
// screen image, row_text()) and where the terminal cannot show it. A copy
// of the cells (cells(), set_cells()) keeps such characters too.
//
// All printing happens inside the text viewport, and cursor positions given
// to locate() and returned by cursor_row()/cursor_col() are relative to it.
// Printing interprets no control code: every byte is a glyph.
//
// Wrapping: a text no longer than the viewport's width that does not fit on
// the rest of the row starts on the next row; longer texts wrap at the right
// edge. A character written in the last column leaves the cursor there with
// a pending wrap: the next character goes to the next row, and a new line
// only moves there, so a line that exactly fills the width takes one row.
// Moving below the bottom row scrolls the viewport up one row, the new row
// blank in the current colours.
//
// Nothing here does I/O; the terminal draws a Screen when the program is
// about to wait.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/colours.h"

namespace kestav {

// What a cell shows: a code page 437 byte, and the character it stands in
// for when that is not 0.
struct Glyph {
  uint8_t ch = ' ';
  char16_t uni = 0;
};

struct Cell {
  uint8_t ch = ' ';
  uint8_t attr = 0x07;
  bool operator==(const Cell&) const = default;
};

// The characters beyond code page 437 that cells hold, by cell index (0
// for a cell whose byte is its glyph). The table exists only once such a
// character has been put, so a screen of code page 437 alone stays two
// bytes a cell; a table of zeros equals none.
class CellChars {
 public:
  static constexpr size_t kCells = 25 * 80;
  char16_t get(size_t i) const { return t_ ? (*t_)[i] : 0; }
  void set(size_t i, char16_t u) {
    if (!t_) {
      if (u == 0) return;
      t_.emplace();
      t_->fill(0);
    }
    (*t_)[i] = u;
  }
  // The cells [i, i + n) hold their bytes alone.
  void clear(size_t i, size_t n) {
    if (t_) std::fill_n(t_->begin() + static_cast<std::ptrdiff_t>(i), n, char16_t{0});
  }
  // The n cells from `from` move to `to`, before it (the ranges may overlap).
  void move(size_t to, size_t from, size_t n) {
    if (t_)
      std::copy_n(t_->begin() + static_cast<std::ptrdiff_t>(from), n,
                  t_->begin() + static_cast<std::ptrdiff_t>(to));
  }
  void copy_from(const CellChars& o, size_t i, size_t n) {
    for (size_t k = i; k < i + n; ++k) set(k, o.get(k));
  }
  bool any() const { return t_.has_value(); }
  bool operator==(const CellChars& o) const {
    for (size_t i = 0; (t_ || o.t_) && i < kCells; ++i)
      if (get(i) != o.get(i)) return false;
    return true;
  }

 private:
  std::optional<std::array<char16_t, kCells>> t_;
};

// A cursor position saved with save_cursor(), restored with restore_cursor();
// it keeps the pending-wrap state that row and column alone lose.
struct SavedCursor {
  int row = 1;
  int col = 1;
  bool wrap_pending = false;
  bool operator==(const SavedCursor&) const = default;
};

using ScreenImage = std::array<uint8_t, 4000>;

class Screen {
 public:
  static constexpr int kRows = 25;
  static constexpr int kCols = 80;

  Screen();

  // Text mode 0: the whole screen becomes the viewport (contents stay).
  void set_text_mode();

  // Screen coordinates; the pairs may come in either order. Error 5 beyond
  // the screen. The cursor goes to the viewport's top-left cell.
  void set_viewport(int left, int top, int right, int bottom);
  int view_left() const { return left_; }
  int view_top() const { return top_; }
  int view_right() const { return right_; }
  int view_bottom() const { return bottom_; }
  int view_width() const { return right_ - left_ + 1; }
  int view_height() const { return bottom_ - top_ + 1; }

  // Fills the viewport with blanks in the current colours; cursor to top-left.
  void clear();

  void set_colors(std::optional<int> fg, std::optional<int> bg);
  void set_colors(ColourPair c) { set_colors(c.fg, c.bg); }
  int fg() const { return fg_; }
  int bg() const { return bg_; }
  uint8_t attr() const { return static_cast<uint8_t>((bg_ << 4) | fg_); }

  // Relative to the viewport; an omitted coordinate is kept. Error 5 outside
  // the viewport, except that screen row 25 may always be addressed.
  void locate(std::optional<int> row, std::optional<int> col);
  // Both given: the same without the optionals, which cost a per-byte
  // caller (a counter rewritten after every byte) a stall to pass.
  void locate(int row, int col);
  void set_cursor_visible(bool on) { cursor_visible_ = on; }
  bool cursor_visible() const { return cursor_visible_; }

  int cursor_row() const { return row_ - top_ + 1; }
  int cursor_col() const { return col_ - left_ + 1; }
  // Absolute screen position of the cursor.
  int cursor_screen_row() const { return row_; }
  int cursor_screen_col() const { return col_; }

  SavedCursor save_cursor() const { return {cursor_row(), cursor_col(), wrap_pending_}; }
  void restore_cursor(const SavedCursor& c);

  void print(std::string_view text);
  // print()'s rule before a text of n cells: one that fits the width but not
  // the rest of the row starts on the next row.
  void make_room(int n);
  void put(uint8_t c);  // one glyph, the per-byte fast path of print()
  void put_glyph(Glyph g);
  // Each byte as put() does it, a row's worth of cells at a time.
  void put_run(std::string_view glyphs);
  void newline();
  void print_spaces(int n);
  // " 53 ", "-2 ": sign place, shortest digits, one blank after.
  void print_number(double v);
  // Right-aligned with one decimal for a picture like "###.#".
  void print_using(std::string_view picture, double v);

  ScreenImage image() const;
  void set_image(const ScreenImage& img);
  // Every cell as it is: the copy a display that covers the screen takes.
  struct Cells {
    std::array<Cell, kRows * kCols> cell{};
    CellChars chars;
    bool operator==(const Cells&) const = default;
  };
  const Cells& cells() const { return cells_; }
  void set_cells(const Cells& c) { cells_ = c; }
  // The cells of one row from columns left to right as a copy has them.
  void put_back_cells(const Cells& copy, int row, int left, int right);

  const Cell& at(int row, int col) const { return cells_.cell[index(row, col)]; }
  // The character beyond code page 437 a cell holds, 0 when none.
  char16_t char_at(int row, int col) const { return cells_.chars.get(index(row, col)); }
  Glyph glyph_at(int row, int col) const { return Glyph{at(row, col).ch, char_at(row, col)}; }
  // Whether any cell holds such a character.
  bool has_chars() const { return cells_.chars.any(); }
  // The characters of a screen row as bytes (for tests and the exit dump).
  std::string row_text(int row) const;

  bool operator==(const Screen&) const = default;

 private:
  static size_t index(int row, int col) { return static_cast<size_t>((row - 1) * kCols + (col - 1)); }
  Cell& cell(int row, int col) { return cells_.cell[index(row, col)]; }
  void next_row();
  void scroll_up();

  Cells cells_{};
  int left_ = 1, top_ = 1, right_ = kCols, bottom_ = kRows;
  int row_ = 1, col_ = 1;  // absolute
  bool wrap_pending_ = false;
  int fg_ = 7, bg_ = 0;
  bool cursor_visible_ = true;
};

// Shortest decimal text of a number as the screen prints it, without the
// surrounding blanks ("53", "1.5", "-2").
std::string number_text(double v);
// The text print_using() writes, e.g. "  2.5" for "###.#".
std::string using_text(std::string_view picture, double v);

}  // namespace kestav
