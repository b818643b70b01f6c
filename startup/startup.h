// The program's spine: start-up, the main loop, shutdown, and the restart
// path of the error handler.
#pragma once

#include "startup/state.h"

namespace kestav {

// Runs the program until it ends; returns the exit status. ProgramEnd (the
// break key, a signal) passes through to the caller.
int run_program(App& app);

void start_up(App& app);
void shut_down(App& app);

}  // namespace kestav
