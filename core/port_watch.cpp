// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/port_watch.h"

#include "core/error_handler.h"

namespace kestav {
namespace {

constexpr Nanos kPortLookEvery = kSecond / 2;
// How long the line saying that the port is back stays before the restart
// clears the screen; a key meanwhile still ends the program.
constexpr Nanos kPortBackShown = 2 * kSecond;

}  // namespace

void await_key_or_port_back(App& app) {
  Services& svc = app.svc;
  if (!svc.serial.device_watchable()) {
    svc.loop.wait_key();
    return;
  }
  for (;;) {
    if (svc.loop.wait_key_until(svc.clock.now() + kPortLookEvery)) return;
    if (!svc.serial.device_present()) continue;
    Screen& s = app.scr();
    s.print("Port is back: starting again.");
    s.newline();
    if (svc.loop.wait_key_until(svc.clock.now() + kPortBackShown)) return;
    throw RestartProgram{.port_back = true};
  }
}

}  // namespace kestav
