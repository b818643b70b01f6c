// SPDX-License-Identifier: GPL-3.0-or-later
// Flow control every command shares: the function-key events switched on
// and off together, and the XON/XOFF handler that the serial receive event
// runs while a command sends to the TNC.
#pragma once

#include "core/app.h"

namespace kestav {

// F1..F10, F11, F12 in that order.
void fkeys_on(App& app);
void fkeys_off(App& app);

// The pause (App::flow.paused) is the handler's: an XOFF starts it, an XON
// ends it. A start and each new sending begin unpaused, whatever an XOFF
// before them said.
void forget_pause(App& app);

// Consumes one waiting byte; after XOFF keeps consuming until XON. Every
// other byte is dropped. While the pause waits, the command window says
// that the TNC sent XOFF and how the pause ends (XON, or CTRL-B); the
// window is put back when it ends.
void xon_xoff_handler(App& app);

}  // namespace kestav
