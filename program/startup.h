// SPDX-License-Identifier: GPL-3.0-or-later
// The program's spine: start-up, the main loop, shutdown, and the restart
// path of the error handler.
#pragma once

#include "core/app.h"

namespace kestav {

// Runs the program until it ends; returns the exit status. BreakOrSignal (the
// break key, a signal) passes through to the caller.
int run_program(App& app);

// How a start-up comes about: the program started, or it starts again on a
// port that came back after its device went away.
enum class Start { Fresh, PortBack };
void start_up(App& app, Start how = Start::Fresh);
void shut_down(App& app);

// Lends the features the routines of the program they call: the
// dispatcher and the shell, for the macros.
void install_hooks(App& app);

}  // namespace kestav
