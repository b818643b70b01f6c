// SPDX-License-Identifier: GPL-3.0-or-later
#include "yapp/transfer.h"

#include <string>

#include "core/abort_check.h"
#include "core/transparent_exit.h"
#include "core/windows.h"
#include "platform/kerror.h"

namespace kestav::yapp {

Next next_byte(App& app, std::optional<Nanos> deadline) {
  Services& svc = app.svc;
  for (;;) {
    if (stop_requested(app)) return {Got::Stop};
    // Tested before the queue, so a steady stream of unrelated bytes cannot put off a resend that
    // is due. A byte waiting at that moment stays queued for the next call.
    if (deadline && svc.clock.now() >= *deadline) return {Got::Deadline};
    if (svc.serial.waiting() > 0) return {Got::Byte, svc.serial.read_byte()};
    // With a key queued the loop goes round without waiting, so that stop_requested looks at the
    // key first. After a wait every condition is tested again, whatever ended it.
    if (!svc.loop.key_waiting()) svc.loop.wait(deadline);
  }
}

bool byte_arrives(App& app) {
  Services& svc = app.svc;
  for (;;) {
    if (stop_requested(app)) return false;
    if (svc.serial.waiting() > 0) return true;
    if (!svc.loop.key_waiting()) svc.loop.wait();
  }
}

void enter_transparent(App& app, std::initializer_list<std::string_view> commands) {
  app.svc.serial.send(std::string(1, kBreakChar));
  for (const std::string_view line : commands) app.svc.serial.send_line(line);
}

void leave_transparent(App& app, std::string_view converse) {
  leave_transparent_mode(app);
  app.svc.serial.send_line(converse);
}

void abandon_transfer(App& app, int channel, const Screen::Cells& copy, bool& transparent,
                      std::string_view converse) {
  const int label = app.label;
  // A failed close must not keep the screen and the TNC from being put back, so its error ends
  // here.
  try {
    app.svc.files.close(channel);
  } catch (const KError&) {
  }
  select_tnc_window(app);
  app.scr().set_cells(copy);
  enter_tnc_window(app);
  if (transparent && app.svc.serial.is_open() && !app.svc.serial.lost()) {
    // Cleared in the caller's own flag before sending, so a failure halfway through the exit does
    // not lead to a second attempt.
    transparent = false;
    try {
      leave_transparent(app, converse);
    } catch (const KError&) {
    }
  }
  clear_stop_request(app);
  app.label = label;
}

}  // namespace kestav::yapp
