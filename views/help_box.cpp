// SPDX-License-Identifier: GPL-3.0-or-later
// The help box: a 55-column double-line frame round fourteen lines of text,
// printed from the second row of the cleared TNC window in the colours in
// force, until the user presses Enter.
#include "views/help_box.h"

#include <array>

#include "core/line_input.h"
#include "core/screen_guard.h"
#include "core/windows.h"

namespace kestav {
namespace {

constexpr size_t kInner = 53;

constexpr std::array<const char*, 14> kHelpLines = {
    " KESTAV is designed to be as basic as possible.",
    " Use EXIT       to exit from the program.",
    " Use DAYTIME    to set the KPC-4's Date and Time.",
    " Use DATETIME   to set TINY2's Date and Time.",
    " Use DOS        to Shell to Dos (EXIT to return).",
    " Use SAVE       to save an ASCII file.",
    " Use POST       to post an ASCII file to some one.",
    " Use CLS        to clear the TNC window.",
    " Use YAPPD      to down load a file from someone.",
    " Use YAPPU      to up load a file to someone.",
    " ESCAPE KEY     to view Function key settings",
    " TAB KEY        to view buffer.",
    " <SHIFT><\xaa>     to empty buffer.",
    "     To save the buffer use S when viewing it.",
};

}  // namespace

void show_help_box(App& app) {
  Screen& s = app.scr();
  save_tnc_cursor(app);
  ScreenGuard copy(s);
  select_tnc_window(app);
  s.clear();
  s.newline();
  const std::string rule(kInner, '\xcd');
  s.print("\xc9" + rule + "\xbb");
  s.newline();
  for (const char* text : kHelpLines) {
    std::string line = text;
    line.resize(kInner, ' ');
    s.print("\xba" + line + "\xba");
    s.newline();
  }
  s.print("\xc8" + rule + "\xbc");
  s.newline();
  line_input(app, "Press any RETURN to continue");
  s.clear();
  copy.put_back();
  enter_tnc_window(app);
}

}  // namespace kestav
