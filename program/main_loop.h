// The main loop and the received-text display.
#pragma once

#include "core/app.h"

namespace kestav {

// Runs until the exit request is set.
void main_loop(App& app);

// Shows the bytes waiting on the serial channel at the cursor, in the
// current viewport and colours, and stores them in the receive buffer:
// CR a new line, LF dropped, BEL a beep, VT and FF a ".".
void show_received_text(App& app);

}  // namespace kestav
