// SPDX-License-Identifier: GPL-3.0-or-later
// The colours the program draws in: the sixteen colours of the text
// palette by name, and the pairs that recur, every one on blue (the
// background is always blue).
#pragma once

namespace kestav {

struct ColourPair {
  int fg, bg;
};

namespace colour {

inline constexpr int kBlack = 0, kBlue = 1, kGreen = 2, kCyan = 3, kRed = 4, kMagenta = 5, kBrown = 6,
                     kGrey = 7;
inline constexpr int kDarkGrey = 8, kLightBlue = 9, kLightGreen = 10, kLightCyan = 11, kLightRed = 12,
                     kLightMagenta = 13, kYellow = 14, kWhite = 15;

// Received text, and the TNC window between lines; the headings of the
// displays over it.
inline constexpr ColourPair kReceived{kYellow, kBlue};
// What the user types and sends: the command window, the echo of a sent
// line, the initialisation lines as they go out.
inline constexpr ColourPair kTyped{kGrey, kBlue};
// Frames, boxes and the prompts and notices shown in them.
inline constexpr ColourPair kFrame{kWhite, kBlue};
// The titles of the screen frame's windows and the keys of the key list.
inline constexpr ColourPair kTitles{kLightCyan, kBlue};

}  // namespace colour
}  // namespace kestav
