// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/rename_until_free.h"

#include "core/error_handler.h"
#include "core/folder_listing.h"
#include "core/line_input.h"
#include "core/screen_guard.h"
#include "core/windows.h"
#include "platform/files.h"
#include "platform/kerror.h"

namespace kestav {
namespace {

// Tries the rename inside guarded and, for as long as the recovery is OtherName, gets another name
// in one of two ways and tries again. Both ways list the folder before asking; they differ in
// whether the screen is covered by a copy and whether an empty answer is asked about on the spot.
std::string ask_in_command_window(App& app, const NameQuestion& q) {
  Screen& s = app.scr();
  s.set_colors(colour::kFrame);
  list_folder(app, q.notice);
  s.set_colors(colour::kFrame);
  select_command_window(app);
  return input(app, q.prompt);
}

std::string ask_over_screen_copy(App& app, const NameQuestion& q) {
  Screen& s = app.scr();
  std::string name;
  {
    ScreenGuard copy(s);
    s.set_colors(colour::kFrame);
    do {
      app.label = kLabelAskingAgain;
      list_folder(app, q.notice);
      name = input(app, q.prompt);
    } while (name.empty());
    s.set_colors(colour::kReceived);
  }
  // Comes after the guard's scope, so the old screen is back before the command window is
  // selected.
  select_command_window(app);
  app.svc.serial.send_line("");
  return name;
}

}  // namespace

std::string rename_until_free(App& app, int label, const std::string& from, std::string to,
                              const NameQuestion& question, const NameToUse& to_use) {
  for (;;) {
    std::string name;
    const Recovery r = guarded(
        app,
        [&] {
          app.label = label;
          // Each answer goes through to_use afresh; the result stays in name, outside the lambda,
          // so the caller gets the name really used.
          name = to_use ? to_use(to) : to;
          if (name.empty()) throw KError(err::kFileAlreadyExists);
          Files::rename(from, name);
        },
        Offer::OtherName);
    if (r.kind != Recovery::OtherName) return name;
    as_handler_step(app, [&] {
      to = question.style == NameQuestion::OverScreenCopy ? ask_over_screen_copy(app, question)
                                                          : ask_in_command_window(app, question);
    });
    app.label = label;
  }
}

// An empty file counts as nothing to keep.
std::optional<std::string> keep_leftover(const std::string& temp) {
  const std::optional<int64_t> size = Files::size_of(temp);
  if (!size || *size == 0) return std::nullopt;
  return Files::rename_to_free_name(temp, temp, 1);
}

}  // namespace kestav
