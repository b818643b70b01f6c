// Key texts: a key is one character, or CHR 0 and a scan code for the keys
// that have no character (arrows, function keys and the like).
#pragma once

#include <string>

namespace kestav {

namespace key {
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
