// SPDX-License-Identifier: GPL-3.0-or-later
// The keyboard step: the command line typed in the command window, with
// Backspace, the ten-line history on the arrow keys, the 65-character rule,
// TAB / ESC / CHR 170, and received text shown while typing.
#pragma once

#include <string>
#include <string_view>

#include "core/app.h"

namespace kestav {

// The command line (App::session.command_line) is this unit's: the keys
// typed into it, a macro's line put there, and emptied once the line has
// been dealt with. What it holds at a restart is sent to the TNC.

// Typed alone, CHR 1 is no line at all: it is neither stored, sent nor
// echoed.
inline constexpr std::string_view kNoLine = "\x01";

// Run by the main loop when a key is waiting; ends through finish_line().
void keyboard_step(App& app);

// Stores a finished line in the history (first finishing step).
void history_store(App& app);

// Shows the command line in the command window.
void redisplay_command_line(App& app);

// A macro's line becomes the command line, ended as by Enter, and is shown.
void put_macro_line(App& app, const std::string& line);

// True when the command line stands for no line: empty and not ended by
// Enter (a keyboard step that ended without a line), or CHR 1 alone.
bool is_no_line(const App& app);

// The command line has been dealt with (sent, or its command run): emptied.
void line_dealt_with(App& app);

}  // namespace kestav
