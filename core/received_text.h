// SPDX-License-Identifier: GPL-3.0-or-later
// Received text on the screen: how the bytes the TNC sends are shown.
//
// The rules, the same wherever received text is shown:
//   CR        a new line
//   LF        nothing
//   VT, FF    a "."
//   BEL       as the display's BelRule says
//   any other byte, 0 to 255, its glyph (BS, TAB, ESC and the like are
//             neither interpreted nor filtered)
// Text in the station's code page (platform/code_page.h) is decoded first:
// a character is one cell, and a character cut off between two reads waits
// in the display's decoder for the rest; a byte the rules act on breaks off
// a sequence before it, which then shows as its bytes.
// Text wraps at the right edge of the viewport and scrolls it.
//
// Two displays use them. The TNC window's, run by the main loop and while a
// line is typed, beeps for a BEL and keeps the text in the receive buffer.
// The recording's prints a BEL's glyph and writes the bytes to its file
// itself.
#pragma once

#include <string_view>

#include "core/app.h"
#include "platform/code_page.h"
#include "platform/screen.h"

namespace kestav {

// What a BEL does on the screen.
enum class BelRule {
  Beep,   // one beep, nothing printed
  Glyph,  // printed as its glyph, as any other byte
};

struct ReceivedTextRules {
  BelRule bel;
};

inline constexpr ReceivedTextRules kTncWindowRules{BelRule::Beep};
inline constexpr ReceivedTextRules kRecordingRules{BelRule::Glyph};

// Prints received bytes at the cursor, in the current viewport and colours.
// The part that would scroll out of sight before the last byte is printed
// is left out: the screen ends exactly as printing every byte leaves it.
// Returns the number of beeps the bytes ask for (none under BelRule::Glyph).
int print_received(Screen& s, std::string_view bytes, ReceivedTextRules rules, TextDecoder& decoder);

// The TNC window's display: shows the bytes waiting on the serial channel
// (the batch, taken once at the start) at the cursor in the current
// viewport and colours, beeps, and keeps them in the receive buffer, cut
// first to its limit.
void show_received_text(App& app);

}  // namespace kestav
