// The keyboard step: the command line typed in the command window, with
// Backspace, the ten-line history on the arrow keys, the 65-character rule,
// TAB / ESC / CHR 170, and received text shown while typing.
#pragma once

#include "core/app.h"

namespace kestav {

// Run by the main loop when a key is waiting; ends through finish_line().
void keyboard_step(App& app);

// Stores a finished line in the history (first finishing step).
void history_store(App& app);

// Shows the command line in the command window.
void redisplay_command_line(App& app);

}  // namespace kestav
