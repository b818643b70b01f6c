// SPDX-License-Identifier: GPL-3.0-or-later
// The DOS shell: the whole screen is handed to the user's command
// interpreter, or to one command of a macro, and comes back exactly as it
// was.
//
// The screen model is copied first and written back afterwards; whatever
// the shell drew on the real terminal is replaced when the console takes the
// terminal back and draws the model again. The serial output is flushed
// first and the terminal goes to the shell in its normal mode; the serial
// channel and the disk channels stay open throughout, so what the TNC sends
// meanwhile waits in the receive queue for the main loop.
#include "core/dos_shell.h"

#include <array>
#include <span>
#include <string_view>

#include "core/screen_guard.h"
#include "core/windows.h"

namespace kestav {
namespace {

// Runs the command on the terminal in its normal mode, below the banner's
// lines.
void shell(App& app, const std::string& command, std::span<const std::string_view> banner) {
  Services& svc = app.svc;
  if (svc.serial.is_open()) svc.serial.flush();
  Console& c = svc.platform().console();
  c.suspend(banner);
  try {
    svc.platform().run_shell(command);
  } catch (...) {
    c.resume();
    throw;
  }
  c.resume();
}

}  // namespace

void run_dos_shell(App& app, const std::string& command) {
  Screen& s = app.scr();
  ScreenGuard copy(s);
  s.set_viewport(1, 1, Screen::kCols, Screen::kRows);
  s.clear();
  static constexpr std::array<std::string_view, 2> kBanner = {"Your in Dos.",
                                                              "Type EXIT to return to KESTAV."};
  for (const std::string_view line : kBanner) {
    s.print(line);
    s.newline();
  }
  // The shell runs on the terminal's normal screen, not on the one the
  // model is drawn on: the lines go there too, above the shell's first
  // prompt.
  shell(app, command, kBanner);
  s.clear();
  app.svc.clock.delay(1.5);
  copy.put_back();
  select_command_window(app);
  s.set_colors(colour::kReceived);
}

}  // namespace kestav
