// SPDX-License-Identifier: GPL-3.0-or-later
// Waking the one wait from a signal handler. The platform's wait polls the
// read end of a self-pipe; every handler whose signal must end a wait (the
// termination signals, a change of the terminal's size, going on after a
// stop) writes one byte into its write end, so that a signal that comes
// just before the wait blocks ends it as surely as one that comes during
// it. Without a platform (a test program with a loop of its own) there is
// no pipe and waking does nothing.
#pragma once

namespace kestav {

// The write end of the pipe, or -1 for none.
void set_wake_fd(int fd);
// Async-signal-safe; keeps errno.
void wake_from_signal();

}  // namespace kestav
