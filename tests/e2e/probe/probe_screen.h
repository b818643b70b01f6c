// SPDX-License-Identifier: GPL-3.0-or-later
// The known screen the render probe draws, shared by the probe and the test
// that checks the terminal against it cell by cell.
#pragma once

#include <cstdint>
#include <string>

#include "platform/screen.h"

namespace kestav::probe {

// Where the parts of the pattern are.
inline constexpr int kGlyphTop = 5;     // rows 5-12: all 256 codes, 32 a row
inline constexpr int kFgRow = 14;       // fg 0-15 on black
inline constexpr int kBgRow = 15;       // white on bg 0-7
inline constexpr int kPairsTop = 16;    // rows 16-23: fg 0-15 on each bg, 'a'+fg
inline constexpr int kCounterRow = 24;  // "count:" and "keys:"

inline void put_at(Screen& s, int row, int col, uint8_t ch, int fg, int bg) {
  s.set_colors(fg, bg);
  s.locate(row, col);
  s.put(ch);
}

inline void print_at(Screen& s, int row, int col, const std::string& text, int fg, int bg) {
  s.set_colors(fg, bg);
  s.locate(row, col);
  s.print(text);
}

inline Screen pattern() {
  Screen s;
  s.set_colors(7, 0);
  s.clear();
  // A double-line title box, 15 on 1, with its title in 14 on 1.
  put_at(s, 1, 1, 201, 15, 1);
  for (int c = 2; c < 80; ++c) put_at(s, 1, c, 205, 15, 1);
  put_at(s, 1, 80, 187, 15, 1);
  put_at(s, 2, 1, 186, 15, 1);
  print_at(s, 2, 2, std::string(78, ' '), 15, 1);
  print_at(s, 2, 30, "KESTAV render probe", 14, 1);
  put_at(s, 2, 80, 186, 15, 1);
  put_at(s, 3, 1, 200, 15, 1);
  for (int c = 2; c < 80; ++c) put_at(s, 3, c, 205, 15, 1);
  put_at(s, 3, 80, 188, 15, 1);
  // Single-line box characters, 10 on 4.
  const uint8_t single[] = {218, 196, 191, 179, 192, 217};
  for (int i = 0; i < 6; ++i) put_at(s, 4, 40 + i, single[i], 10, 4);
  // Every code, control codes included, as a glyph.
  for (int code = 0; code < 256; ++code)
    put_at(s, kGlyphTop + code / 32, 1 + code % 32, static_cast<uint8_t>(code), 7, 0);
  for (int fg = 0; fg < 16; ++fg) put_at(s, kFgRow, 1 + fg, static_cast<uint8_t>('A' + fg), fg, 0);
  for (int bg = 0; bg < 8; ++bg) put_at(s, kBgRow, 1 + bg, static_cast<uint8_t>('0' + bg), 15, bg);
  for (int bg = 0; bg < 8; ++bg)
    for (int fg = 0; fg < 16; ++fg)
      put_at(s, kPairsTop + bg, 40 + fg, static_cast<uint8_t>('a' + fg), fg, bg);
  print_at(s, kCounterRow, 1, "count: 0", 7, 0);
  // The bottom-right cell, which a terminal scrolls on if drawn carelessly.
  put_at(s, 25, 80, '#', 12, 2);
  s.set_colors(7, 0);
  s.locate(kCounterRow, 20);
  return s;
}

}  // namespace kestav::probe
