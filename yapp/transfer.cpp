#include "yapp/transfer.h"

#include <string>

#include "core/abort_check.h"
#include "core/transparent_exit.h"

namespace kestav::yapp {

Next next_byte(App& app, std::optional<Nanos> deadline) {
  Services& svc = app.svc;
  for (;;) {
    if (stop_requested(app)) return {Got::Stop};
    if (deadline && svc.now() >= *deadline) return {Got::Deadline};
    if (svc.serial_waiting() > 0) return {Got::Byte, svc.serial_read_byte()};
    if (!svc.key_waiting()) svc.wait(deadline);
  }
}

bool byte_arrives(App& app) {
  Services& svc = app.svc;
  for (;;) {
    if (stop_requested(app)) return false;
    if (svc.serial_waiting() > 0) return true;
    if (!svc.key_waiting()) svc.wait();
  }
}

void enter_transparent(App& app, std::initializer_list<std::string_view> commands) {
  app.svc.serial_send(std::string(1, kBreakChar));
  for (const std::string_view line : commands) app.svc.serial_send_line(line);
}

void leave_transparent(App& app, std::string_view converse) {
  leave_transparent_mode(app);
  app.svc.serial_send_line(converse);
}

}  // namespace kestav::yapp
