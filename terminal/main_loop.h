// The main loop, the received-text display, the function-key switches and
// the XON/XOFF handler.
#pragma once

#include "startup/state.h"

namespace kestav {

// Runs until the exit request is set.
void main_loop(App& app);

// Shows the bytes waiting on the serial channel at the cursor, in the
// current viewport and colours, and stores them in the receive buffer:
// CR a new line, LF dropped, BEL a beep, VT and FF a ".".
void show_received_text(App& app);

// F1..F10, F11, F12 in that order.
void fkeys_on(App& app);
void fkeys_off(App& app);

// Consumes one waiting byte; after XOFF keeps consuming until XON. Every
// other byte is dropped. While the pause waits, the command window says
// that the TNC sent XOFF and how the pause ends (XON, or CTRL-B); the
// window is put back when it ends.
void xon_xoff_handler(App& app);

}  // namespace kestav
