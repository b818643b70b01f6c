// The receive buffer viewer: TAB pages through the buffer in the TNC window
// (S saves it to BUFFER.TXT), CHR 170 empties it. The screen comes back
// exactly as it was.
#pragma once

#include "core/app.h"

namespace kestav {

// Entered from the keyboard step with the key just read in the last key.
void run_buffer_viewer(App& app);

}  // namespace kestav
