// SPDX-License-Identifier: GPL-3.0-or-later
// The line dispatcher: finishes every command line, typed or from a macro.
// Local command words (whole lines, all capitals or all small letters) run
// their command; every other line goes to the TNC with CR, into the receive
// buffer between its marks, and is echoed in the TNC window.
#pragma once

#include <string>

#include "core/app.h"

namespace kestav {

// The finishing steps for the command line, entered from the keyboard step
// with the command window current and the function-key events off.
void finish_line(App& app);

// One line of a macro: shown in the command window as the command line,
// then finished.
void dispatch_macro_line(App& app, const std::string& line);

// The CLS command: the TNC window scrolled empty.
void clear_tnc_window(App& app);

}  // namespace kestav
