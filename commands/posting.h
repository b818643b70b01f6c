// SPDX-License-Identifier: GPL-3.0-or-later
// POST: a text file sent to the TNC under XON/XOFF flow control.
#pragma once

#include "core/app.h"

namespace kestav {

void post_file(App& app);

}  // namespace kestav
