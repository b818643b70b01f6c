// SPDX-License-Identifier: GPL-3.0-or-later
// The receive buffer viewer: TAB pages through the buffer in the TNC window
// (S saves it to BUFFER.TXT), CHR 170 empties it. The screen comes back
// exactly as it was.
#pragma once

#include <string_view>

#include "core/app.h"

namespace kestav {

// Entered from the keyboard step with the key just read (TAB or CHR 170).
// A failure to save reports the label the keyboard step left.
void run_buffer_viewer(App& app, std::string_view key);

}  // namespace kestav
