#include "core/abort_check.h"

namespace kestav {

void abort_key_check(App& app) {
  if (app.svc.read_key() == "\x02") app.flow.stop_requested = true;
}

bool stop_requested(App& app) {
  if (app.svc.key_waiting()) abort_key_check(app);
  return app.flow.stop_requested;
}

}  // namespace kestav
