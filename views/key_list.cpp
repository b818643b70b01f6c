// SPDX-License-Identifier: GPL-3.0-or-later
// The function key list: seventeen rows in the cleared TNC window, the
// labels of F1 to F12 behind their fixed prefixes, until any key is
// pressed; then the screen is put back.
#include "views/key_list.h"

#include <array>

#include "core/screen_guard.h"

namespace kestav {
namespace {

constexpr std::array<const char*, 12> kPrefixes = {
    " F1  :- ", " F2  :- ", " F3  :- ", " F4  :- ", " F5  :- ", " F6  :- ",
    " F7  :- ", " F8  :- ", " F9  :- ", " F10 :- ", " F11 :- ", " F12 :- ",
};

}  // namespace

void show_key_list(App& app) {
  Screen& s = app.scr();
  ScreenGuard copy(s);
  s.clear();
  s.set_colors(colour::kReceived);
  s.print("  FUNCTION KEY LIST");
  s.newline();
  s.print("  " + std::string(17, '\xcd'));
  s.newline();
  s.set_colors(colour::kTitles);
  s.newline();
  for (size_t i = 0; i < kPrefixes.size(); ++i) {
    // One text: a label too long for the row wraps behind its prefix.
    s.print(kPrefixes[i] + app.config.labels[i]);
    s.newline();
  }
  s.newline();
  s.set_colors(colour::kReceived);
  s.print("  PRESS ANY KEY TO CONTINUE");
  s.newline();
  app.svc.loop.wait_key();
  s.clear();
  copy.put_back();
}

}  // namespace kestav
