// SPDX-License-Identifier: GPL-3.0-or-later
// The clock as the program's commands see it: the date and the time as
// texts, the monotonic time, and delays in whole ticks of 1/18.2065 s
// during which the event loop runs its handlers.
#pragma once

#include <string>

#include "platform/platform.h"

namespace kestav {

class EventLoop;

class DosClock {
 public:
  // A delay waits in the loop's waits.
  DosClock(Platform& p, EventLoop& loop);

  std::string date();          // "MM-DD-YYYY"
  std::string time();          // "HH:MM:SS", rounded to the nearest second
  Nanos now();                 // monotonic
  void delay(double seconds);  // whole ticks; events run meanwhile

 private:
  Platform& p_;
  EventLoop& loop_;
};

}  // namespace kestav
