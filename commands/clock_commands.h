// SPDX-License-Identifier: GPL-3.0-or-later
// DAYTIME and DATETIME: the TNC clock set from the computer's.
#pragma once

#include <string>

#include "core/app.h"

namespace kestav {

// Each shows the clock command as sent and returns it: the dispatcher sends
// it as the line.
std::string set_kpc4_clock(App& app);
std::string set_tiny2_clock(App& app);

}  // namespace kestav
