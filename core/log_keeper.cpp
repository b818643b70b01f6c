// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/log_keeper.h"

#include "core/windows.h"
#include "platform/kerror.h"

namespace kestav {

// Gives an idle wait the time of the log's next write, and after each tick turns a stored failure
// into one report, since take_failure hands it over.
std::optional<Nanos> log_deadline(const App& app) {
  return app.log.deadline();
}

void keep_log(App& app) {
  app.log.tick();
  const std::optional<KError> failure = app.log.take_failure();
  if (!failure) return;
  app.svc.platform().error_log().add(*failure, app.label);

  Screen& s = app.scr();
  const int left = s.view_left(), top = s.view_top(), right = s.view_right(), bottom = s.view_bottom();
  const SavedCursor cursor = s.save_cursor();
  const int fg = s.fg(), bg = s.bg();
  enter_tnc_window(app);
  s.set_colors(colour::kLightRed, colour::kBlue);
  if (s.cursor_col() != 1) s.newline();
  s.print("Session log stopped: " + error_words(*failure));
  s.newline();
  // Must come while the TNC window's cursor is current, before the caller's viewport and cursor go
  // back.
  save_tnc_cursor(app);
  s.set_viewport(left, top, right, bottom);
  s.restore_cursor(cursor);
  s.set_colors(fg, bg);
}

}  // namespace kestav
