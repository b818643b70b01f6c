// SPDX-License-Identifier: GPL-3.0-or-later
// Prompted input: a prompt where the screen is printing, then a line typed
// by the user, edited as it is typed, ended by Enter.
//
// The line takes up to 255 bytes of the station's code page: Backspace and
// Left delete the last character (a character of several bytes goes
// whole), ESC erases the line, other extended keys do nothing, a key past
// the limit beeps. Enter starts a new line. The cursor is shown while the
// line is typed and left as visible as it was, on every way out. The wait
// for each key is the event loop's: handlers run meanwhile.
#pragma once

#include <string>
#include <string_view>

#include "core/app.h"

namespace kestav {

// The prompt and "? " (unless question is false), then the line; returns
// its first item: up to the first comma, or the text between quotes.
std::string input(App& app, std::string_view prompt, bool question = true);
// The prompt, then the line; returns the whole line.
std::string line_input(App& app, std::string_view prompt);

}  // namespace kestav
