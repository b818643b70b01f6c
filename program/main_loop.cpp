// SPDX-License-Identifier: GPL-3.0-or-later
#include "program/main_loop.h"

#include "core/error_handler.h"
#include "core/log_keeper.h"
#include "core/received_text.h"
#include "program/keyboard_step.h"

namespace kestav {

void main_loop(App& app) {
  while (!app.exit_request) {
    guarded(app, [&] {
      bool busy = false;
      if (app.svc.serial.waiting() > 0) {
        show_received_text(app);
        busy = true;
      }
      if (app.svc.loop.key_waiting()) {
        keyboard_step(app);
        busy = true;
      }
      if (busy) {
        // What the pass wrote goes out, and what arrived meanwhile is taken
        // in for the next pass, which thus needs no wait to see it; so do
        // the keys.
        app.svc.serial.flush();
        app.svc.loop.boundary_now();
      } else if (!app.exit_request) {
        app.svc.loop.wait(log_deadline(app));
      }
      keep_log(app);
    });
  }
}

}  // namespace kestav
