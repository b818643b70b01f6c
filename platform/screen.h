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

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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
  char16_t uni = 0;  // the character shown, when code page 437 has none
  bool operator==(const Cell&) const = default;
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
  using Cells = std::array<Cell, 25 * 80>;
  const Cells& cells() const { return cells_; }
  void set_cells(const Cells& c) { cells_ = c; }

  const Cell& at(int row, int col) const { return cells_[(row - 1) * kCols + (col - 1)]; }
  // The characters of a screen row as bytes (for tests and the exit dump).
  std::string row_text(int row) const;

  bool operator==(const Screen&) const = default;

 private:
  Cell& cell(int row, int col) { return cells_[(row - 1) * kCols + (col - 1)]; }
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
