// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/abort_check.h"

#include "platform/keys.h"

namespace kestav {

void clear_stop_request(App& app) {
  app.flow.stop_requested = false;
}

void request_stop(App& app) {
  app.flow.stop_requested = true;
}

void abort_key_check(App& app) {
  if (app.svc.loop.read_key() == key::kCtrlB) request_stop(app);
}

bool stop_requested(App& app) {
  // Takes one key per call: with A and then CTRL-B waiting, this call drops A and the next sets
  // the stop.
  if (app.svc.loop.key_waiting()) abort_key_check(app);
  // Stays true until clear_stop_request() runs.
  return app.flow.stop_requested;
}

}  // namespace kestav
