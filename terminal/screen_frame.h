// The fixed split screen: title box (rows 1-3), TNC window (rows 4-21,
// columns 1-80), command box (rows 22-25) with the one-row command window
// (row 24, columns 2-78). Column 80 beside the boxes stays blank.
#pragma once

#include "startup/state.h"

namespace kestav {

inline constexpr int kTncTop = 4, kTncBottom = 21, kTncLeft = 1, kTncRight = 80;
inline constexpr int kCmdRow = 24, kCmdLeft = 2, kCmdRight = 78, kCmdWidth = 77;

// The title of this processor build.
const char* build_title();
// The second farewell line of this processor build.
const char* build_farewell();

void draw_screen_frame(App& app);

// Makes the TNC window current; the cursor goes to its top-left.
void select_tnc_window(App& app);
// Makes the TNC window current with the cursor at the saved TNC cursor.
void enter_tnc_window(App& app);
// Makes the command window current; the cursor goes to its first cell.
void select_command_window(App& app);

}  // namespace kestav
