// SPDX-License-Identifier: GPL-3.0-or-later
// The abort-key check of the long-running commands (transfers, posting):
// CTRL-B asks the running command to stop.
#pragma once

#include "core/app.h"

namespace kestav {

// The stop request (App::flow.stop_requested) is changed here alone: a
// command clears it as it starts and as it ends; CTRL-B, or a cancel from
// the other side, sets it.
void clear_stop_request(App& app);
void request_stop(App& app);

// Run only when a key is waiting: reads one key; CTRL-B (character 2) sets
// the stop request, any other key (extended keys too) is dropped.
void abort_key_check(App& app);

// The usual checkpoint of a waiting loop: runs the abort-key check when a
// key is waiting and tells whether a stop has been requested.
bool stop_requested(App& app);

}  // namespace kestav
