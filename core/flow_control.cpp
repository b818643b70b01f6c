#include "core/flow_control.h"

namespace kestav {

void fkeys_on(App& app) {
  for (int i = 0; i < 12; ++i) app.svc.fkey_on(i);
}

void fkeys_off(App& app) {
  for (int i = 0; i < 12; ++i) app.svc.fkey_off(i);
}

void xon_xoff_handler(App& app) {
  State& st = app.st;
  Services& svc = app.svc;
  for (;;) {
    if (svc.serial_waiting() > 0)
      st.last_flow_byte = std::string(1, static_cast<char>(svc.serial_read_byte()));
    if (st.last_flow_byte == "\x13") {
      st.paused = true;
      st.last_flow_byte.clear();
      continue;
    }
    if (st.last_flow_byte == "\x11") {
      st.paused = false;
      st.last_flow_byte.clear();
    }
    if (!st.paused) return;
    // Paused: nothing else runs until XON arrives. CTRL-B ends the pause so
    // that a TNC that never sends XON cannot hold the program for ever.
    if (svc.key_waiting()) {
      if (svc.read_key() == "\x02") {
        st.command_state = 2;
        st.paused = false;
        return;
      }
      continue;
    }
    if (svc.serial_waiting() == 0) {
      // This handler is the receive event's: do not let the wait call it again.
      const bool was_on = svc.receive_event_on();
      svc.receive_event(false);
      try {
        svc.wait();
      } catch (...) {
        svc.receive_event(was_on);
        throw;
      }
      svc.receive_event(was_on);
    }
  }
}

}  // namespace kestav
