#include "program/main_loop.h"

#include "core/error_handler.h"
#include "core/receive_buffer.h"
#include "program/keyboard_step.h"

namespace kestav {

void main_loop(App& app) {
  while (!app.st.exit_request) {
    guarded(app, [&] {
      bool busy = false;
      if (app.svc.serial_waiting() > 0) {
        show_received_text(app);
        busy = true;
      }
      if (app.svc.key_waiting()) {
        keyboard_step(app);
        busy = true;
      }
      if (busy)
        app.svc.boundary();
      else if (!app.st.exit_request)
        app.svc.wait();
    });
  }
}

void show_received_text(App& app) {
  State& st = app.st;
  Screen& s = app.scr();
  Services& svc = app.svc;
  st.label = 200;
  cut_receive_buffer(st.receive_buffer);
  size_t batch = svc.serial_waiting();
  std::string& buf = st.receive_buffer;
  buf.reserve(buf.size() + batch);
  constexpr size_t kChunk = 4096;
  while (batch > 0) {
    const std::string bytes = svc.serial_read(std::min(batch, kChunk));
    if (bytes.empty()) break;
    batch -= bytes.size();
    st.label = 220;
    for (const char ch : bytes) {
      switch (static_cast<uint8_t>(ch)) {
        case 7:
          svc.beep();
          break;
        case 13:
          s.newline();
          buf += '\r';
          break;
        case 10:
          break;
        case 11:
        case 12:
          s.put('.');
          break;
        default:
          s.put(static_cast<uint8_t>(ch));
          buf += ch;
      }
    }
    st.label = 230;
    if (batch > 0) svc.boundary();
  }
}

}  // namespace kestav
