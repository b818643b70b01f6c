// SPDX-License-Identifier: GPL-3.0-or-later
// Function-key macros: the macro and label lines of the configuration body,
// the TNC initialisation lines, and the twelve key handlers.
//
// A body line whose first two characters are a macro prefix (F1..F9, FA, FB,
// FC for F10..F12) or a label prefix (f1..f9, fA, fB, fC) stores the text
// after its third character (the separator, always dropped); every other
// line is a TNC initialisation line. A line that holds only the two
// characters of a prefix stores an empty text.
//
// A macro is cut into lines at each "^" (no empty lines); CMD or cmd as a
// line's first three characters stands for CHR 3, handed over at once; a
// macro beginning "DOS " or "dos " runs the rest as a shell command.
#pragma once

#include <optional>
#include <string_view>

#include "core/app.h"

namespace kestav {

struct MacroPrefix {
  int key;  // 0..11 for F1..F12
  bool label;
};

// Which macro or label a body line sets, if any.
std::optional<MacroPrefix> macro_prefix(std::string_view line);

// Reads the rest of the configuration file (channel 2): stores macros and
// labels, sends every line (a macro or label line as an empty line) with a
// 0.4 s wait for the TNC's answer, completes the labels and closes channel 2.
void read_macro_lines(App& app);

// The handler bound to function key index 0..11.
void run_key_macro(App& app, int index);

}  // namespace kestav
