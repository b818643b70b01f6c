// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/posix_clock.h"

#include <time.h>

namespace kestav {

// Reads CLOCK_MONOTONIC as one nanosecond count, widening the seconds to 64 bits before
// multiplying.
Nanos monotonic_now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<Nanos>(ts.tv_sec) * kSecond + ts.tv_nsec;
}

}  // namespace kestav
