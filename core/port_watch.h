// SPDX-License-Identifier: GPL-3.0-or-later
// The vanished-port watch: while the report of a port whose device went
// away (an adapter pulled out or reset, a line that hung up) waits for the
// key that ends the program, the port is looked for under its name.
//
// It is looked for every half second, from the one wait with that
// deadline, so the key is taken as soon as it is pressed. When the port is
// there again the program says so and starts again as after error 52, with
// the command line, the history and the receive buffer kept. A recording or
// download that was running has left its data in its temporary file,
// closed with the other channels as the report was made, and not renamed.
#pragma once

#include "core/app.h"

namespace kestav {

// Returns when a key has been read; throws RestartProgram when the port is
// back (and no key came while that was shown).
void await_key_or_port_back(App& app);

}  // namespace kestav
