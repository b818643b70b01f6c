// SPDX-License-Identifier: GPL-3.0-or-later
// The screen model driven by a script of operations read from the input:
// viewports (also out of range), locate (also outside the viewport), print,
// put, new line, spaces, numbers, colours, clear, saved cursors, images.
//
// After every operation the cursor is inside the viewport (or on row 25,
// which may always be addressed), and no cell outside the viewport changed
// (row 25 under the viewport's columns, when the cursor is there). Each
// operation is also checked for what it must do: an error exactly when the
// arguments are out of range, with nothing changed; a glyph where the cursor
// was; a short text on one row; a scroll that moves every row up one; a
// cleared viewport; an image that reads back; a saved cursor that comes back.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "fuzz/fuzz_input.h"
#include "fuzz/screen_checks.h"
#include "platform/kerror.h"
#include "platform/screen.h"

namespace kestav::fuzz {
namespace {

struct Pos {
  int row, col;
};

// May a print at the cursor write this cell?
bool writable(const Screen& s, int r, int c) {
  if (c < s.view_left() || c > s.view_right()) return false;
  if (r >= s.view_top() && r <= s.view_bottom()) return true;
  return r == Screen::kRows && s.cursor_screen_row() == Screen::kRows;
}

void check_outside_unchanged(const Screen& before, const Screen& after, const char* op) {
  for (int r = 1; r <= Screen::kRows; ++r)
    for (int c = 1; c <= Screen::kCols; ++c)
      if (!writable(before, r, c))
        FUZZ_CHECK(before.at(r, c) == after.at(r, c), "%s changed cell %d,%d outside the %s", op, r, c,
                   where(before).c_str());
}

// Where the next glyph goes: the cursor, or the start of the next row when a
// wrap is pending (the bottom row again after a scroll; row 25 below the
// viewport stays row 25).
Pos next_glyph(const Screen& s) {
  const int r = s.cursor_screen_row();
  if (!s.save_cursor().wrap_pending) return {r, s.cursor_screen_col()};
  return {r < s.view_bottom() ? r + 1 : r, s.view_left()};
}

void check_put(Screen& s, uint8_t ch) {
  const Pos p = next_glyph(s);
  s.put(ch);
  FUZZ_CHECK(s.at(p.row, p.col) == (Cell{ch, s.attr()}), "glyph %02x not at %d,%d", ch, p.row, p.col);
}

void check_print(Screen& s, const std::string& text) {
  s.print(text);
  const int n = static_cast<int>(text.size());
  if (n == 0 || n > s.view_width()) return;
  // A text that fits the viewport's width stands on one row, ending at the cursor.
  const SavedCursor c = s.save_cursor();
  const int last = s.cursor_screen_col() - (c.wrap_pending ? 0 : 1);
  const int first = last - n + 1;
  FUZZ_CHECK(first >= s.view_left(), "a %d-byte text did not fit its row: %s", n, where(s).c_str());
  for (int i = 0; i < n; ++i)
    FUZZ_CHECK(
        s.at(s.cursor_screen_row(), first + i).ch == static_cast<uint8_t>(text[static_cast<size_t>(i)]),
        "text byte %d of %d not in place, %s", i, n, where(s).c_str());
}

void check_newline(Screen& s) {
  const Screen before = s;
  const int r = s.cursor_screen_row();
  s.newline();
  FUZZ_CHECK(s.cursor_screen_col() == s.view_left() && !s.save_cursor().wrap_pending, "%s", where(s).c_str());
  if (r == s.view_bottom()) {
    // The viewport scrolled up one row; the new bottom row is blank.
    for (int row = s.view_top(); row <= s.view_bottom(); ++row)
      for (int col = s.view_left(); col <= s.view_right(); ++col) {
        const Cell want = row < s.view_bottom() ? before.at(row + 1, col) : Cell{' ', s.attr()};
        FUZZ_CHECK(s.at(row, col) == want, "scroll: cell %d,%d, %s", row, col, where(s).c_str());
      }
  } else if (r < s.view_bottom()) {
    FUZZ_CHECK(s.cursor_screen_row() == r + 1, "%s", where(s).c_str());
    FUZZ_CHECK(s.image() == before.image(), "a new line without scrolling changed cells");
  } else {
    // Row 25 below the viewport: the cursor stays on it and nothing scrolls.
    FUZZ_CHECK(s.cursor_screen_row() == r, "%s", where(s).c_str());
    FUZZ_CHECK(s.image() == before.image(), "a new line below the viewport changed cells");
  }
}

void check_number_text(double v) {
  if (!std::isfinite(v)) return;
  const std::string t = number_text(v);
  FUZZ_CHECK(!t.empty() && t.find(' ') == std::string::npos, "number text \"%s\"", t.c_str());
  char* end = nullptr;
  const double back = std::strtod(t.c_str(), &end);
  FUZZ_CHECK(*end == '\0', "number text \"%s\" does not read back whole", t.c_str());
  FUZZ_CHECK(static_cast<float>(back) == static_cast<float>(v), "number text \"%s\" for %.17g", t.c_str(), v);
}

void step(Screen& s, Input& in, std::optional<SavedCursor>& saved) {
  const Screen before = s;
  const uint8_t op = in.byte();
  switch (op % 13) {
    case 0: {  // viewport; 0 and 81 are beyond the screen
      const int l = in.byte() % 82, t = in.byte() % 27, r = in.byte() % 82, b = in.byte() % 27;
      const bool ok = l >= 1 && r >= 1 && t >= 1 && b >= 1 && l <= 80 && r <= 80 && t <= 25 && b <= 25;
      try {
        s.set_viewport(l, t, r, b);
        FUZZ_CHECK(ok, "viewport %d,%d-%d,%d accepted", l, t, r, b);
        FUZZ_CHECK(s.view_left() == std::min(l, r) && s.view_bottom() == std::max(t, b), "%s",
                   where(s).c_str());
        FUZZ_CHECK(s.cursor_row() == 1 && s.cursor_col() == 1, "%s", where(s).c_str());
      } catch (const KError& e) {
        FUZZ_CHECK(!ok && e.code == err::kIllegalFunctionCall, "viewport %d,%d-%d,%d: error %d", l, t, r, b,
                   e.code);
        FUZZ_CHECK(s == before, "a refused viewport changed the screen");
      }
      break;
    }
    case 1: {  // locate; a coordinate may be left out
      const uint8_t a = in.byte(), b = in.byte();
      const std::optional<int> row = a & 0x80 ? std::nullopt : std::optional<int>(a % 28 - 1);
      const std::optional<int> col = b & 0x80 ? std::nullopt : std::optional<int>(b % 83 - 1);
      const int abs_row = row ? s.view_top() + *row - 1 : s.cursor_screen_row();
      const int abs_col = col ? s.view_left() + *col - 1 : s.cursor_screen_col();
      const bool ok = ((abs_row >= s.view_top() && abs_row <= s.view_bottom()) || abs_row == Screen::kRows) &&
                      abs_col >= s.view_left() && abs_col <= s.view_right();
      try {
        s.locate(row, col);
        FUZZ_CHECK(ok, "locate to %d,%d accepted in %s", abs_row, abs_col, where(before).c_str());
        FUZZ_CHECK(s.cursor_screen_row() == abs_row && s.cursor_screen_col() == abs_col, "%s",
                   where(s).c_str());
      } catch (const KError& e) {
        FUZZ_CHECK(!ok && e.code == err::kIllegalFunctionCall, "locate to %d,%d refused (%d) in %s", abs_row,
                   abs_col, e.code, where(before).c_str());
        FUZZ_CHECK(s == before, "a refused locate changed the screen");
      }
      break;
    }
    case 2:
      check_print(s, in.bytes(in.byte() % 100));
      break;
    case 3:
      check_put(s, in.byte());
      break;
    case 4:
      check_newline(s);
      break;
    case 5:
      s.print_spaces(static_cast<int16_t>(in.u16()));
      break;
    case 6: {
      const double v = in.byte() & 1 ? static_cast<double>(static_cast<int32_t>(in.u32())) / 8 : in.f64();
      check_number_text(v);
      s.print_number(v);
      break;
    }
    case 7: {
      const std::string picture = std::string(in.byte() % 6 + 1, '#') + (in.byte() & 1 ? ".#" : "");
      const double v = static_cast<double>(static_cast<int32_t>(in.u32())) / 100;
      const std::string t = using_text(picture, v);
      FUZZ_CHECK(t.size() == picture.size() || t[0] == '%', "\"%s\" for \"%s\"", t.c_str(), picture.c_str());
      s.print_using(picture, v);
      break;
    }
    case 8: {  // colours; foreground up to 31 and background up to 15 are accepted
      const uint8_t a = in.byte(), b = in.byte();
      const std::optional<int> fg = a & 0x80 ? std::nullopt : std::optional<int>(a % 40 - 2);
      const std::optional<int> bg = b & 0x80 ? std::nullopt : std::optional<int>(b % 20 - 2);
      const bool ok = (!fg || (*fg >= 0 && *fg <= 31)) && (!bg || (*bg >= 0 && *bg <= 15));
      try {
        s.set_colors(fg, bg);
        FUZZ_CHECK(ok, "colours accepted");
        FUZZ_CHECK(s.fg() >= 0 && s.fg() <= 15 && s.bg() >= 0 && s.bg() <= 7, "colours %d on %d", s.fg(),
                   s.bg());
      } catch (const KError& e) {
        FUZZ_CHECK(!ok && e.code == err::kIllegalFunctionCall, "colours refused (%d)", e.code);
        FUZZ_CHECK(s == before, "refused colours changed the screen");
      }
      break;
    }
    case 9:
      s.clear();
      for (int r = s.view_top(); r <= s.view_bottom(); ++r)
        for (int c = s.view_left(); c <= s.view_right(); ++c)
          FUZZ_CHECK(s.at(r, c) == (Cell{' ', s.attr()}), "cell %d,%d not cleared", r, c);
      FUZZ_CHECK(s.cursor_row() == 1 && s.cursor_col() == 1, "%s", where(s).c_str());
      break;
    case 10:
      if (in.byte() & 1 || !saved) {
        saved = s.save_cursor();
      } else {
        try {
          s.restore_cursor(*saved);
          FUZZ_CHECK(s.save_cursor() == *saved, "restored cursor %d,%d differs from the saved %d,%d",
                     s.cursor_row(), s.cursor_col(), saved->row, saved->col);
        } catch (const KError& e) {
          // Saved in another viewport, and outside this one.
          FUZZ_CHECK(e.code == err::kIllegalFunctionCall, "restore: error %d", e.code);
        }
      }
      break;
    case 11: {
      Screen copy;
      copy.set_image(s.image());
      for (int r = 1; r <= Screen::kRows; ++r)
        for (int c = 1; c <= Screen::kCols; ++c)
          FUZZ_CHECK(copy.at(r, c) == s.at(r, c), "image cell %d,%d does not read back", r, c);
      // Writing an image back changes cells only.
      ScreenImage img = s.image();
      img[static_cast<size_t>(in.u16() % 4000)] = in.byte();
      s.set_image(img);
      FUZZ_CHECK(s.image() == img, "image written back differs");
      FUZZ_CHECK(s.save_cursor() == before.save_cursor() && s.view_left() == before.view_left() &&
                     s.view_bottom() == before.view_bottom(),
                 "an image moved the cursor or the viewport");
      return;  // the image may change any cell
    }
    case 12:
      s.set_text_mode();
      FUZZ_CHECK(s.view_width() == Screen::kCols && s.view_height() == Screen::kRows, "%s", where(s).c_str());
      break;
  }
  check_cursor(s);
  check_outside_unchanged(before, s, "operation");
}

}  // namespace
}  // namespace kestav::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kestav::fuzz;
  Input in(data, size);
  kestav::Screen s;
  std::optional<kestav::SavedCursor> saved;
  for (int steps = 0; !in.empty() && steps < 300; ++steps) step(s, in, saved);
  return 0;
}
