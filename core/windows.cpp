// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/windows.h"

namespace kestav {

void select_tnc_window(App& app) {
  app.scr().set_viewport(kTncLeft, kTncTop, kTncRight, kTncBottom);
}

void enter_tnc_window(App& app) {
  // The viewport is set first because that moves the cursor to the top-left, which would undo the
  // restored position.
  select_tnc_window(app);
  app.scr().restore_cursor(app.tnc_cursor);
}

void save_tnc_cursor(App& app) {
  // Takes the cursor wherever it stands, so call this before selecting another window.
  app.tnc_cursor = app.scr().save_cursor();
}

void select_command_window(App& app) {
  app.scr().set_viewport(kCmdLeft, kCmdRow, kCmdRight, kCmdRow);
}

}  // namespace kestav
