#include "core/abort_check.h"

namespace kestav {

void abort_key_check(App& app) {
  if (app.svc.read_key() == "\x02") app.st.command_state = 2;
}

bool stop_requested(App& app) {
  if (app.svc.key_waiting()) abort_key_check(app);
  return app.st.command_state == 2;
}

}  // namespace kestav
