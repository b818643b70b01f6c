// SPDX-License-Identifier: GPL-3.0-or-later
// The fixed split screen: title box (rows 1-3), TNC window (rows 4-21,
// columns 1-80), command box (rows 22-25) with the one-row command window
// (row 24, columns 2-78). Column 80 beside the boxes stays blank.
#pragma once

#include "core/app.h"

namespace kestav {

// The title of this processor build.
const char* build_title();
// The second farewell line of this processor build.
const char* build_farewell();

void draw_screen_frame(App& app);

}  // namespace kestav
