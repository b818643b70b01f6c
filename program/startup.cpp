// SPDX-License-Identifier: GPL-3.0-or-later
#include "program/startup.h"

#include "core/dos_shell.h"
#include "core/error_handler.h"
#include "core/flow_control.h"
#include "core/transparent_exit.h"
#include "macros/macros.h"
#include "program/config_header.h"
#include "program/dispatcher.h"
#include "program/keyboard_step.h"
#include "program/main_loop.h"
#include "program/screen_frame.h"

namespace kestav {
namespace {

// Line labels of start-up.
constexpr int kLabelStart = 1;

// The TNC's wake-up: " " CR, then a 0.5 s wait and whatever arrived shown as
// it came (every byte a glyph, nothing stored), repeated only while more
// bytes are waiting once those are shown. The look after the read goes to the
// driver: what arrived while the answer was shown counts as waiting.
void wake_tnc(App& app) {
  Services& svc = app.svc;
  Screen& s = app.scr();
  svc.serial.send(" \r");
  s.set_colors(colour::kReceived);
  for (;;) {
    svc.clock.delay(0.5);
    if (const size_t n = svc.serial.waiting()) s.print(svc.serial.read(n));
    svc.serial.flush();
    if (svc.serial.waiting() == 0) break;
  }
}

// The TNC behind a port that came back may still be connected, in converse
// mode or in the transparent mode of a transfer the lost port cut short:
// the start-up would go over the air to the station. Out of transparent
// mode first (the line has been quiet for longer than a guard time: the
// port was looked for after it went, and the notice that it is back was
// shown), then the break character for converse mode.
void bring_tnc_to_command_mode(App& app) {
  leave_transparent_mode(app);
  app.svc.serial.send(std::string(1, kBreakChar));
}

}  // namespace

void install_hooks(App& app) {
  app.hooks.dispatch_line = dispatch_macro_line;
}

void start_up(App& app, Start how) {
  Services& svc = app.svc;
  // Keys wait, in order, until the TNC is set up: a function key's macro
  // must not reach the air before the initialisation lines are sent.
  svc.loop.hold_keys();
  install_hooks(app);
  guarded(app, [&] {
    app.label = kLabelStart;
    app.scr().clear();
    svc.close_all();
  });
  // The configuration, macros and labels among it, is read afresh at
  // every start; the session is kept.
  app.config = Config{};
  app.session.history.restart_positions();
  forget_pause(app);
  for (int i = 0; i < 12; ++i) {
    svc.loop.bind_fkey(i, [&app, i] { run_key_macro(app, i); });
    svc.loop.fkey_on(i);
  }
  app.start_dir = Files::current_directory();
  guarded(app, [&] { read_config_header(app); });
  guarded(app, [&] { draw_screen_frame(app); });
  app.exit_request = false;
  guarded(app, [&] { open_serial_channel(app); });
  if (how == Start::PortBack) guarded(app, [&] { bring_tnc_to_command_mode(app); });
  guarded(app, [&] { wake_tnc(app); });
  guarded(app, [&] {
    svc.serial.send_line(app.session.command_line);
    line_dealt_with(app);
  });
  guarded(app, [&] { read_macro_lines(app); });
  svc.loop.release_keys();
}

void shut_down(App& app) {
  Services& svc = app.svc;
  Screen& s = app.scr();
  guarded(app, [&] {
    Files::change_directory(app.start_dir);
    svc.files.open(2, "KESTAV.END", Files::Mode::Input);
  });
  guarded(app, [&] {
    // A port that stops taking the lines is given up as the close gives it
    // up, however long the file: the rest is shown and not sent.
    bool port_takes = true;
    while (!svc.files.eof(2)) {
      const std::string line = svc.files.read_line(2);
      s.print(line);
      s.newline();
      if (port_takes) port_takes = svc.serial.send_line(line, SerialChannel::OnStall::GiveUp);
    }
    svc.files.close(2);
    svc.serial.close();
  });
  s.set_viewport(1, 1, 80, 25);
  s.clear();
  for (const char* line : {"Thank you for using KESTAV.", build_farewell(), "Your back in DOS.."}) {
    s.print(line);
    s.newline();
  }
}

int run_program(App& app) {
  Start how = Start::Fresh;
  for (;;) {
    try {
      start_up(app, how);
      main_loop(app);
      shut_down(app);
      return 0;
    } catch (const RestartProgram& restart) {
      how = restart.port_back ? Start::PortBack : Start::Fresh;
      app.log.note("starting again");
      app.log.sync();
      continue;
    } catch (const ExitWithStatus& e) {
      return e.status;
    }
  }
}

}  // namespace kestav
