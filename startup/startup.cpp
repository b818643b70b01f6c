/*
 * Brings the terminal up, runs the main loop and takes it down again, starting over when a restart
 * is thrown. run_program calls start_up, main_loop and shut_down in that order on one App, whose
 * State carries the settings between them. The serial channel must be open before the TNC is
 * woken, and the wake-up ends before the command line goes out.
 */
#include "startup/startup.h"

#include "macros/macros.h"
#include "startup/config_header.h"
#include "startup/error_handler.h"
#include "terminal/main_loop.h"
#include "terminal/screen_frame.h"

namespace kestav {
namespace {

// The TNC's wake-up: " " CR, then 0.5 s waits until the line is quiet, with
// whatever arrives shown as it came (every byte a glyph, nothing stored).
void wake_tnc(App& app) {
  Services& svc = app.svc;
  Screen& s = app.scr();
  svc.serial_send(" \r");
  s.set_colors(14, 1);
  for (;;) {
    // The wait comes before the count, so the TNC gets half a second to answer before silence can
    // end the loop.
    svc.delay(0.5);
    const size_t n = svc.serial_waiting();
    if (n == 0) break;
    s.print(svc.serial_read(n));
  }
}

}  // namespace

void start_up(App& app) {
  State& st = app.st;
  Services& svc = app.svc;
  guarded(app, [&] {
    st.label = 1;
    app.scr().clear();
    svc.close_all();
  });
  st.config = Config{};
  st.break_char = 3;
  st.box = {200, 205, 188, 201, 187, 186};
  st.write_pos = 0;
  st.recall_pos = 1;
  st.paused = false;
  for (int i = 0; i < 12; ++i) {
    // i is captured by value, so each key keeps its own number; app is a reference and must
    // outlive the bindings.
    svc.bind_fkey(i, [&app, i] { run_key_macro(app, i); });
    svc.fkey_on(i);
  }
  // Macros and labels are read afresh at every start.
  st.macros = {};
  st.labels = {};
  st.start_dir = Files::current_directory();
  st.label = 10;
  guarded(app, [&] { read_config_header(app); });
  guarded(app, [&] { draw_screen_frame(app); });
  // main_loop runs only while this is false; a true left from before a restart would end it at
  // once.
  st.exit_request = false;
  guarded(app, [&] { open_serial_channel(app); });
  guarded(app, [&] { wake_tnc(app); });
  guarded(app, [&] {
    svc.serial_send_line(st.command_line);
    st.command_line.clear();
  });
  guarded(app, [&] { read_macro_lines(app); });
}

void shut_down(App& app) {
  State& st = app.st;
  Services& svc = app.svc;
  Screen& s = app.scr();
  guarded(app, [&] {
    // KESTAV.END is opened by its bare name, so the start directory must be current first.
    Files::change_directory(st.start_dir);
    svc.files.open(2, "KESTAV.END", Files::Mode::Input);
  });
  guarded(app, [&] {
    while (!svc.files.eof(2)) {
      const std::string line = svc.files.read_line(2);
      s.print(line);
      s.newline();
      svc.serial_send_line(line);
    }
    svc.files.close(2);
    svc.close_serial();
  });
  s.set_viewport(1, 1, 80, 25);
  s.clear();
  for (const char* line : {"Thank you for using KESTAV.", build_farewell(), "Your back in DOS.."}) {
    s.print(line);
    s.newline();
  }
}

int run_program(App& app) {
  for (;;) {
    try {
      start_up(app);
      main_loop(app);
      shut_down(app);
      return 0;
    } catch (const RestartProgram&) {
      continue;
    } catch (const EndProgram& e) {
      return e.status;
    } catch (const ContinueAt& c) {
      // A recovery aimed at a command that was not running.
      try {
        // If this returns, the loop goes round and start_up runs again.
        general_error_path(app, KError(err::kFileAlreadyExists), c.label);
      } catch (const EndProgram& e) {
        return e.status;
      }
    }
  }
}

}  // namespace kestav
