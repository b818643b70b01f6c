// SPDX-License-Identifier: GPL-3.0-or-later
// The main loop: shows received text and hands the keyboard to the
// keyboard step, until the exit request is set.
#pragma once

#include "core/app.h"

namespace kestav {

// Runs until the exit request is set.
void main_loop(App& app);

}  // namespace kestav
