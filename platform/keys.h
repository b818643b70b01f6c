// SPDX-License-Identifier: GPL-3.0-or-later
// Key texts: a key is one character, or CHR 0 and a scan code for the keys
// that have no character (arrows, function keys and the like).
#pragma once

#include <string>
#include <string_view>

namespace kestav {

namespace key {
// The keys that are one character.
inline constexpr std::string_view kEnter = "\r", kBackspace = "\b", kTab = "\t", kEsc = "\x1b";
inline constexpr std::string_view kCtrlB = "\x02";  // stops the running command
// CHR 170, the code-page's "¬" (Shift and the key left of 1 on a UK
// keyboard): empties the receive buffer.
inline constexpr std::string_view kNotSign = "\xaa";
// CTRL-K and CTRL-L (VT, FF): dropped on the command line.
inline constexpr std::string_view kCtrlK = "\x0b", kCtrlL = "\x0c";

inline std::string ext(int scan) {
  return std::string{'\0', static_cast<char>(scan)};
}
inline constexpr int kUp = 72, kDown = 80, kLeft = 75, kRight = 77, kHome = 71, kEnd = 79, kPgUp = 73,
                     kPgDn = 81, kIns = 82, kDel = 83, kShiftTab = 15;
// Scan code of F1..F12 (index 0..11).
inline constexpr int fkey_scan(int index) {
  return index < 10 ? 59 + index : 133 + (index - 10);
}
}  // namespace key

}  // namespace kestav
