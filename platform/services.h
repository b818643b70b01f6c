// SPDX-License-Identifier: GPL-3.0-or-later
// The services every part of the program uses, as the App holds them: the
// screen, the disk files, the serial channel (platform/serial_channel.h),
// the event loop with the keyboard and the events (platform/event_loop.h:
// handlers run from inside any wait), the clock (platform/dos_clock.h).
// Callers name the part they use: svc.serial.send_line(...),
// svc.loop.wait(...), svc.clock.delay(...).
#pragma once

#include "platform/dos_clock.h"
#include "platform/event_loop.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "platform/screen.h"
#include "platform/serial_channel.h"

namespace kestav {

class Services {
 public:
  explicit Services(Platform& p) : serial(p, loop), loop(p, screen, serial), clock(p, loop), p_(p) {}

  Platform& platform() { return p_; }
  Screen screen;
  Files files;
  SerialChannel serial;
  EventLoop loop;
  DosClock clock;

  void close_all();  // every disk channel and the serial channel

 private:
  Platform& p_;
};

}  // namespace kestav
