// SPDX-License-Identifier: GPL-3.0-or-later
// The monotonic clock of a POSIX system (CLOCK_MONOTONIC), read in one
// place for the clock, the serial port and the console.
#pragma once

#include "platform/platform.h"

namespace kestav {

Nanos monotonic_now();

}  // namespace kestav
