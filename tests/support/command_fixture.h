// SPDX-License-Identifier: GPL-3.0-or-later
// A fixture for the commands that the dispatcher runs modally (posting,
// recording): the program between lines, then put in the state the keyboard
// step leaves for a command.
#pragma once

#include <string>

#include "core/flow_control.h"
#include "core/windows.h"
#include "program/main_loop.h"
#include "program/screen_frame.h"
#include "support/kestav_fixture.h"

namespace kestav::testing {

class CommandTest : public KestavTest {
 protected:
  void SetUp() override {
    ready();
    fkeys_off(app);
    save_tnc_cursor(app);
    select_command_window(app);
    scr().set_colors(7, 1);
  }
  // An empty TNC window with its cursor at the top, the command window current.
  void fresh_window() {
    select_tnc_window(app);
    scr().clear();
    save_tnc_cursor(app);
    select_command_window(app);
  }
  // The first row of the TNC window (1..18) that starts with text, or 0.
  int tnc_row_starting(const std::string& text) const {
    for (int r = 1; r <= 18; ++r)
      if (tnc_row(r).compare(0, text.size(), text) == 0) return r;
    return 0;
  }
  // The idle state between lines, for a command typed into the main loop.
  void back_to_main_loop() {
    select_tnc_window(app);
    scr().set_colors(14, 1);
    fkeys_on(app);
  }
};

}  // namespace kestav::testing
