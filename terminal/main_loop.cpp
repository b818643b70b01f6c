#include "terminal/main_loop.h"

#include <algorithm>
#include <optional>

#include "startup/error_handler.h"
#include "terminal/keyboard_step.h"
#include "terminal/receive_buffer.h"
#include "terminal/screen_frame.h"

namespace kestav {

void fkeys_on(App& app) {
  for (int i = 0; i < 12; ++i) app.svc.fkey_on(i);
}

void fkeys_off(App& app) {
  for (int i = 0; i < 12; ++i) app.svc.fkey_off(i);
}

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

namespace {

// The line in the command window while an XOFF holds the program: without
// it keys seem to vanish and nothing says why. Shown when the pause first
// has to wait; the command window's cells, the viewport, colours and cursor
// are put back when the pause ends, on every way out.
class PauseNotice {
 public:
  explicit PauseNotice(Screen& s) : s_(s) {}
  ~PauseNotice() {
    if (!saved_) return;
    ScreenImage now = s_.image();
    const size_t from = static_cast<size_t>(((kCmdRow - 1) * Screen::kCols + kCmdLeft - 1) * 2);
    const size_t to = static_cast<size_t>(((kCmdRow - 1) * Screen::kCols + kCmdRight) * 2);
    std::copy(saved_->begin() + from, saved_->begin() + to, now.begin() + from);
    s_.set_image(now);
  }
  PauseNotice(const PauseNotice&) = delete;
  PauseNotice& operator=(const PauseNotice&) = delete;

  void show() {
    if (saved_) return;
    saved_ = s_.image();
    const int left = s_.view_left(), top = s_.view_top(), right = s_.view_right(), bottom = s_.view_bottom();
    const SavedCursor cursor = s_.save_cursor();
    const int fg = s_.fg(), bg = s_.bg();
    s_.set_viewport(kCmdLeft, kCmdRow, kCmdRight, kCmdRow);
    s_.set_colors(14, 1);
    s_.clear();
    s_.print("Paused: the TNC sent XOFF. Waiting for XON; CTRL-B ends the pause.");
    s_.set_viewport(left, top, right, bottom);
    s_.restore_cursor(cursor);
    s_.set_colors(fg, bg);
  }

 private:
  Screen& s_;
  std::optional<ScreenImage> saved_;  // the screen when the notice went up
};

}  // namespace

void xon_xoff_handler(App& app) {
  State& st = app.st;
  Services& svc = app.svc;
  PauseNotice notice(app.scr());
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
      notice.show();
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
