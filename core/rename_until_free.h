// SPDX-License-Identifier: GPL-3.0-or-later
// The last step of a command that writes into a temporary file: the file
// takes the name it is to have, and when that name is in use the user is
// asked for another one, until a name is free.
//
// The rename never replaces a file: a taken name fails with 58, which the
// error handler answers with Recovery::OtherName. The question is then
// asked here, as a step of the handler (its label 9000, 9010 while asked
// again; a failure inside it ends the program), and the rename is tried
// again with the answer. An empty name counts as taken, so an empty answer
// is asked about again instead of ending the program. Every other failure
// of the rename goes to the handler like any other (its general path).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/app.h"

namespace kestav {

// How a command asks for another name.
struct NameQuestion {
  enum Style {
    // Listed where the screen is printing, in colours 15 on 1, then asked
    // once in the command window.
    InCommandWindow,
    // Over a copy of the screen, listed and asked until the answer is not
    // empty; the screen is put back, colours 14 on 1, the command window
    // current, and CR sent to the TNC.
    OverScreenCopy,
  };
  Style style;
  const char* notice;  // under the listing
  const char* prompt;  // "? " follows it
};

// Turns a name (the first one or an answer) into the one to rename to; ""
// counts as taken.
using NameToUse = std::function<std::string(std::string_view)>;

// Renames from to `to` at the line label, asking for other names while it
// is taken. Returns the name the file took.
std::string rename_until_free(App& app, int label, const std::string& from, std::string to,
                              const NameQuestion& question, const NameToUse& to_use = {});

// A command's temporary file (TEMP.FIL, TEMPYAPP.YAP) that still holds data
// from before -- a port lost or a disk full during an earlier command, a
// download without a name -- is moved to the first free name of its own
// ("TEMP-1.FIL") before the command empties it. Returns the name it took;
// nothing when the file is missing or empty.
std::optional<std::string> keep_leftover(const std::string& temp);

}  // namespace kestav
