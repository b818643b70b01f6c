// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/flow_control.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "core/abort_check.h"
#include "core/windows.h"
#include "platform/keys.h"

namespace kestav {
namespace {

constexpr uint8_t kXon = 0x11, kXoff = 0x13;

// The line in the command window while an XOFF holds the program: without
// it keys seem to vanish and nothing says why. Shown when the pause first
// has to wait; the command window's cells, the viewport, colours and cursor
// are put back when the pause ends, on every way out (a failure in the wait
// included: the pause is over then, and the notice would mislead).
class PauseNotice {
 public:
  explicit PauseNotice(Screen& s) : s_(s) {}
  ~PauseNotice() {
    if (!saved_) return;
    s_.put_back_cells(*saved_, kCmdRow, kCmdLeft, kCmdRight);
  }
  PauseNotice(const PauseNotice&) = delete;
  PauseNotice& operator=(const PauseNotice&) = delete;

  void show() {
    if (saved_) return;
    saved_ = s_.cells();
    const int left = s_.view_left(), top = s_.view_top(), right = s_.view_right(), bottom = s_.view_bottom();
    const SavedCursor cursor = s_.save_cursor();
    const int fg = s_.fg(), bg = s_.bg();
    s_.set_viewport(kCmdLeft, kCmdRow, kCmdRight, kCmdRow);
    s_.set_colors(colour::kReceived);
    s_.clear();
    s_.print("Paused: the TNC sent XOFF. Waiting for XON; CTRL-B ends the pause.");
    s_.set_viewport(left, top, right, bottom);
    s_.restore_cursor(cursor);
    s_.set_colors(fg, bg);
  }

 private:
  Screen& s_;
  std::optional<Screen::Cells> saved_;  // the screen when the notice went up
};

}  // namespace

void fkeys_on(App& app) {
  for (int i = 0; i < 12; ++i) app.svc.loop.fkey_on(i);
}

void fkeys_off(App& app) {
  for (int i = 0; i < 12; ++i) app.svc.loop.fkey_off(i);
}

void forget_pause(App& app) {
  app.flow.paused = false;
}

void xon_xoff_handler(App& app) {
  Services& svc = app.svc;
  std::optional<uint8_t> byte;  // the last byte taken, until it has been acted on
  PauseNotice notice(app.scr());
  for (;;) {
    if (svc.serial.waiting() > 0) byte = svc.serial.read_byte();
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
    if (svc.loop.key_waiting()) {
      if (svc.loop.read_key() == key::kCtrlB) {
        request_stop(app);
        app.flow.paused = false;
        return;
      }
      continue;
    }
    if (svc.serial.waiting() == 0) {
      notice.show();
      // This handler is the receive event's: do not let the wait call it again.
      const bool was_on = svc.loop.receive_event_on();
      svc.loop.receive_event(false);
      try {
        svc.loop.wait();
      } catch (...) {
        svc.loop.receive_event(was_on);
        throw;
      }
      svc.loop.receive_event(was_on);
    }
  }
}

}  // namespace kestav
