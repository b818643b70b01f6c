// SPDX-License-Identifier: GPL-3.0-or-later
// The listing of the current folder, printed where the screen is printing:
// shown when a file is not found and when a name is taken.
#pragma once

#include "core/app.h"

namespace kestav {

// "Directory Listing :-", the names in the current folder across the
// viewport, several to a row (each in cells of 18 columns, at least two
// blanks after a name), a blank line and the notice ("*** File Not
// Found ***").
void list_folder(App& app, const char* notice);

}  // namespace kestav
