// Shelling out: the user's interactive shell, or one command of a macro.
#pragma once

#include <string>

#include "core/app.h"

namespace kestav {

// Runs the shell command (empty: an interactive shell) with the terminal in
// its normal mode; the screen comes back exactly as it was.
void run_dos_shell(App& app, const std::string& command);

}  // namespace kestav
