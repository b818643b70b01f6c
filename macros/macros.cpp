// SPDX-License-Identifier: GPL-3.0-or-later
#include "macros/macros.h"

#include "core/dos_shell.h"
#include "core/flow_control.h"
#include "core/windows.h"

namespace kestav {
namespace {

// Loads the texts of the twelve function keys into app.config and plays one back when its key
// runs. read_macro_lines() fills the macros and labels by key index, and run_key_macro() later
// looks up the same index. A run switches to the command window with events off, then goes either
// to the DOS shell or line by line through the dispatch_line hook, with a loop boundary after each
// line.
constexpr std::string_view kKeyChars = "123456789ABC";
constexpr int kLabelInitLines = 110;  // after the first body line went out

// Events off, TNC cursor saved, command window current in 7 on 1.
void macro_setup(App& app) {
  fkeys_off(app);
  save_tnc_cursor(app);
  select_command_window(app);
  app.scr().set_colors(colour::kTyped);
}

void back_to_tnc_window(App& app, int fg) {
  enter_tnc_window(app);
  app.scr().set_colors(fg, colour::kBlue);
  fkeys_on(app);
}

}  // namespace

std::optional<MacroPrefix> macro_prefix(std::string_view line) {
  if (line.size() < 2 || (line[0] != 'F' && line[0] != 'f')) return std::nullopt;
  // The position in kKeyChars is the key index, so its order matters: "FA" gives 9, which is F10.
  // A small a, b or c is not found.
  const size_t k = kKeyChars.find(line[1]);
  if (k == std::string_view::npos) return std::nullopt;
  return MacroPrefix{static_cast<int>(k), line[0] == 'f'};
}

void read_macro_lines(App& app) {
  Screen& s = app.scr();
  Services& svc = app.svc;
  bool first = true;
  while (!svc.files.eof(2)) {
    std::string line = svc.files.read_line(2);
    if (const auto p = macro_prefix(line)) {
      const std::string text = line.size() > 3 ? line.substr(3) : std::string();
      (p->label ? app.config.labels : app.config.macros)[static_cast<size_t>(p->key)] = text;
      line.clear();
    }
    s.set_colors(colour::kTyped);
    s.print(line);
    s.newline();
    svc.serial.send_line(line);
    svc.clock.delay(0.4);
    if (first) {
      app.label = kLabelInitLines;
      first = false;
    }
    while (size_t n = svc.serial.waiting()) {
      s.set_colors(colour::kReceived);
      s.print(svc.serial.read(n));
    }
  }
  // Done after the whole file is read, so a label line may come after its macro.
  for (size_t i = 0; i < 12; ++i)
    if (app.config.labels[i].empty()) app.config.labels[i] = app.config.macros[i];
  svc.files.close(2);
}

void run_key_macro(App& app, int index) {
  const std::string macro = app.config.macros[static_cast<size_t>(index)];
  if (macro.empty()) return;
  macro_setup(app);
  if (macro.compare(0, 4, "DOS ") == 0 || macro.compare(0, 4, "dos ") == 0) {
    run_dos_shell(app, macro.substr(4));
    back_to_tnc_window(app, colour::kGrey);
    return;
  }
  std::string line;  // the macro's line being built
  bool handed_over = false;
  auto hand_over = [&] {
    // The previous hand-over let events back on, so a second or later line needs the setup again.
    if (handed_over) macro_setup(app);
    handed_over = true;
    app.hooks.dispatch_line(app, line);
    line.clear();
    // The events are on again for a moment: another key may run here.
    app.svc.loop.boundary_now();
  };
  for (const char c : macro) {
    if (c == '^') {
      if (!line.empty()) hand_over();
      continue;
    }
    line += c;
    // Tested as the third character arrives: "CMDX" hands over the break, then X as its own line.
    if (line == "CMD" || line == "cmd") {
      line = std::string(1, kBreakChar);
      hand_over();
    }
  }
  if (!line.empty()) hand_over();
  // Reached without a hand-over when the macro is nothing but "^"; the setup is undone here.
  if (!handed_over) back_to_tnc_window(app, colour::kYellow);
}

}  // namespace kestav
