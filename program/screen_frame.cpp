// SPDX-License-Identifier: GPL-3.0-or-later
#include "program/screen_frame.h"

#include <string>

#include "core/windows.h"

namespace kestav {

// Line labels of the frame drawing.
constexpr int kLabelTitleBox = 21, kLabelCommandBox = 40, kLabelTitles = 90;

const char* build_title() {
  // The macro has to be a string literal, joined at compile time, so the returned pointer stays
  // valid throughout.
  return "KESTAV for " KESTAV_CPU_TITLE "'s";
}
const char* build_farewell() {
  return "Coded for " KESTAV_CPU_CODED " Processors.";
}

void draw_screen_frame(App& app) {
  Screen& s = app.scr();
  app.label = kLabelTitleBox;
  s.set_text_mode();
  s.set_colors(colour::kFrame);
  s.clear();
  const std::string h(77, '\xc4');
  const std::string top = "\xda" + h + "\xbf";
  const std::string mid = "\xb3" + std::string(77, ' ') + "\xb3";
  const std::string bottom = "\xc0" + h + "\xd9";
  s.print(top);
  s.newline();
  s.print(mid);
  s.newline();
  s.print(bottom);
  s.newline();
  app.label = kLabelCommandBox;
  // Eighteen newlines take the cursor from row 4 to row 22, where the command box begins.
  for (int i = 4; i <= 21; ++i) s.newline();
  s.print(top);
  s.newline();
  s.print(mid);
  s.newline();
  s.print(mid);
  s.newline();
  // No newline after this one: it is row 25, and moving on would scroll the frame up.
  s.print(bottom);
  app.label = kLabelTitles;
  s.set_colors(colour::kTitles);
  s.locate(2, 32);
  std::string title = build_title();
  // Padded or cut to 27, the title fills columns 32 to 58, so the line settings start at column 59
  // in every build.
  title.resize(27, ' ');
  s.print(title);
  s.print(app.config.line_settings);
  s.newline();
  s.locate(23, 2);
  s.print("Command Window:-                                   ?? for HELP");
  s.newline();
  select_tnc_window(app);
  s.set_colors(colour::kFrame);
}

}  // namespace kestav
