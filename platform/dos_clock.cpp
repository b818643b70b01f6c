// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/dos_clock.h"

#include <cmath>
#include <cstdio>

#include "platform/event_loop.h"

namespace kestav {
namespace {

// Dates and times are formatted from local time, while delays run on monotonic time, so setting
// the wall clock does not stretch them.
constexpr double kTicksPerSecond = 18.2065;

}  // namespace

DosClock::DosClock(Platform& p, EventLoop& loop) : p_(p), loop_(loop) {}

Nanos DosClock::now() {
  return p_.clock().monotonic();
}

std::string DosClock::date() {
  const LocalTime t = p_.clock().local_now();
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d-%02d-%04d", t.month % 100, t.day % 100, t.year % 10000);
  return buf;
}

std::string DosClock::time() {
  const LocalTime t = p_.clock().local_now();
  int s = t.hour * 3600 + t.minute * 60 + t.second + (t.nanos >= 500'000'000 ? 1 : 0);
  // 23:59:59.5 rounds up to 86400, which wraps to 00:00:00.
  s %= 86400;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", s / 3600, s / 60 % 60, s % 60);
  return buf;
}

void DosClock::delay(double seconds) {
  // 0.1 s is 1.82 ticks, so it lasts 2, about 0.11 s; 0.02 s rounds to none.
  const double ticks = std::round(seconds * kTicksPerSecond);
  const Nanos end = now() + static_cast<Nanos>(ticks / kTicksPerSecond * 1e9);
  // A wait can end early on a key or byte, so the deadline is tested again; even a zero delay
  // passes one boundary.
  for (;;) {
    loop_.boundary();
    if (now() >= end) return;
    loop_.wait(end);
  }
}

}  // namespace kestav
