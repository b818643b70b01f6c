#include "program/main_loop.h"

#include "core/error_handler.h"
#include "core/receive_buffer.h"
#include "program/keyboard_step.h"

namespace kestav {

// Line labels of the received-text display.
constexpr int kLabelReceive = 200, kLabelShow = 220, kLabelShown = 230;

void main_loop(App& app) {
  while (!app.exit_request) {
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
      else if (!app.exit_request)
        app.svc.wait();
    });
  }
}

void show_received_text(App& app) {
  Screen& s = app.scr();
  Services& svc = app.svc;
  app.label = kLabelReceive;
  cut_receive_buffer(app.session.receive_buffer);
  size_t batch = svc.serial_waiting();
  std::string& buf = app.session.receive_buffer;
  buf.reserve(buf.size() + batch);
  constexpr size_t kChunk = 4096;
  while (batch > 0) {
    const std::string bytes = svc.serial_read(std::min(batch, kChunk));
    if (bytes.empty()) break;
    batch -= bytes.size();
    app.label = kLabelShow;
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
    app.label = kLabelShown;
    if (batch > 0) svc.boundary();
  }
}

}  // namespace kestav
