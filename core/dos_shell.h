// SPDX-License-Identifier: GPL-3.0-or-later
// Shelling out: the user's interactive shell (the local command) or one
// command of a macro ("DOS ..."), both through run_dos_shell().
#pragma once

#include <string>

#include "core/app.h"

namespace kestav {

// Runs the shell command (empty: an interactive shell) with the terminal in
// its normal mode; the screen comes back exactly as it was.
void run_dos_shell(App& app, const std::string& command);

}  // namespace kestav
