// SPDX-License-Identifier: GPL-3.0-or-later
// The two windows of the fixed split screen and how a routine makes one of
// them current: the TNC window (rows 4-21, columns 1-80) and the one-row
// command window (row 24, columns 2-78). The frame round them is drawn by
// the program at start-up.
#pragma once

#include "core/app.h"

namespace kestav {

inline constexpr int kTncTop = 4, kTncBottom = 21, kTncLeft = 1, kTncRight = 80;
inline constexpr int kCmdRow = 24, kCmdLeft = 2, kCmdRight = 78, kCmdWidth = 77;

// Makes the TNC window current; the cursor goes to its top-left.
void select_tnc_window(App& app);
// Makes the TNC window current with the cursor at the saved TNC cursor.
void enter_tnc_window(App& app);
// Saves the cursor as the TNC cursor, where text in the TNC window goes on
// when it is next entered: whenever the TNC window is left, or a display
// over it leaves the cursor somewhere new. The TNC cursor is changed here
// alone.
void save_tnc_cursor(App& app);
// Makes the command window current; the cursor goes to its first cell.
void select_command_window(App& app);

}  // namespace kestav
