// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/transparent_exit.h"

#include <string>

namespace kestav {

void leave_transparent_mode(App& app) {
  // One send carries all three, so no other output falls between them.
  app.svc.serial.send(std::string(3, kBreakChar));
  app.svc.clock.delay(2);
}

}  // namespace kestav
