// SPDX-License-Identifier: GPL-3.0-or-later
// The invariant every screen keeps: the cursor is inside the viewport, or on
// row 25, which may always be addressed.
#pragma once

#include <cstdio>
#include <string>

#include "fuzz/fuzz_input.h"
#include "platform/screen.h"

namespace kestav::fuzz {

inline std::string where(const Screen& s) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "viewport %d,%d-%d,%d cursor %d,%d", s.view_left(), s.view_top(),
                s.view_right(), s.view_bottom(), s.cursor_screen_row(), s.cursor_screen_col());
  return buf;
}

inline void check_cursor(const Screen& s) {
  const int r = s.cursor_screen_row(), c = s.cursor_screen_col();
  FUZZ_CHECK(c >= s.view_left() && c <= s.view_right(), "%s", where(s).c_str());
  FUZZ_CHECK((r >= s.view_top() && r <= s.view_bottom()) || r == Screen::kRows, "%s", where(s).c_str());
  FUZZ_CHECK(s.cursor_row() == r - s.view_top() + 1 && s.cursor_col() == c - s.view_left() + 1, "%s",
             where(s).c_str());
}

}  // namespace kestav::fuzz
