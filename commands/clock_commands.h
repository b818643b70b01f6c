// DAYTIME and DATETIME: the TNC clock set from the computer's.
#pragma once

#include "core/app.h"

namespace kestav {

// Each leaves the clock command in the command line for the dispatcher to send.
void set_kpc4_clock(App& app);
void set_tiny2_clock(App& app);

}  // namespace kestav
