#include "core/flow_control.h"

#include <cstdint>
#include <optional>

namespace kestav {
namespace {

constexpr uint8_t kXon = 0x11, kXoff = 0x13;

}  // namespace

void fkeys_on(App& app) {
  for (int i = 0; i < 12; ++i) app.svc.fkey_on(i);
}

void fkeys_off(App& app) {
  for (int i = 0; i < 12; ++i) app.svc.fkey_off(i);
}

void xon_xoff_handler(App& app) {
  Services& svc = app.svc;
  std::optional<uint8_t> byte;  // the last byte taken, until it has been acted on
  for (;;) {
    if (svc.serial_waiting() > 0) byte = svc.serial_read_byte();
    if (byte == kXoff) {
      app.flow.paused = true;
      byte.reset();
      continue;
    }
    if (byte == kXon) {
      app.flow.paused = false;
      byte.reset();
    }
    if (!app.flow.paused) return;
    // Paused: nothing else runs until XON arrives. CTRL-B ends the pause so
    // that a TNC that never sends XON cannot hold the program for ever.
    if (svc.key_waiting()) {
      if (svc.read_key() == "\x02") {
        app.flow.stop_requested = true;
        app.flow.paused = false;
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
