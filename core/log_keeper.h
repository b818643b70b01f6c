// SPDX-License-Identifier: GPL-3.0-or-later
// What the program does for its session log between its steps: the line
// the log holds back goes into the file when its time comes, and a log that
// has stopped is said on the screen once and kept for the report the
// terminal gets when the program has ended. The session goes on either way.
#pragma once

#include <optional>

#include "core/app.h"

namespace kestav {

// When the log's waiting line is due: the deadline of an idle wait.
std::optional<Nanos> log_deadline(const App& app);

// Writes the waiting line if it is due, and reports a log that stopped: a
// line in the TNC window at the TNC cursor, in 12 on 1, and the error in
// the error log. The current viewport, cursor and colours are left as
// they were.
void keep_log(App& app);

}  // namespace kestav
