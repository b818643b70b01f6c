// The DOS shell: the whole screen is handed to the user's command
// interpreter, or to one command of a macro, and comes back exactly as it
// was.
//
// The screen model is copied first and written back afterwards; whatever
// the shell drew on the real terminal is replaced when the console takes the
// terminal back and draws the model again. Services::shell() gives the
// terminal to the shell in its normal mode and flushes the serial output
// first; the serial channel and the disk channels stay open throughout, so
// what the TNC sends meanwhile waits in the receive queue for the main loop.
#include "views/dos_shell.h"

#include "core/screen_guard.h"
#include "core/windows.h"

namespace kestav {

void run_dos_shell(App& app, const std::string& command) {
  Screen& s = app.scr();
  Services& svc = app.svc;
  ScreenGuard copy(s);
  s.set_viewport(1, 1, Screen::kCols, Screen::kRows);
  s.clear();
  s.print("Your in Dos.");
  s.newline();
  s.print("Type EXIT to return to KESTAV.");
  s.newline();
  // The two lines reach the terminal before the shell takes it over.
  svc.present();
  svc.shell(command);
  s.clear();
  svc.delay(1.5);
  copy.put_back();
  select_command_window(app);
  s.set_colors(14, 1);
}

}  // namespace kestav
