// SPDX-License-Identifier: GPL-3.0-or-later
// The one wait of tncsim's loops, and how they learn that they should end.
//
// Watch installs the handlers of SIGTERM, SIGHUP and SIGINT (which only set
// a flag, the signals being blocked except inside ppoll()), ignores
// SIGPIPE, and watches the process named by --exit-with-pid: a pidfd
// becomes readable when it ends; without pidfd support it is looked at
// twice a second.
//
// wait() is the loop's ppoll(): one descriptor and its events, the
// deadline (on the monotonic clock), the watched process and the signals.
// Nothing spins: with nothing to do and no deadline it sleeps.
#pragma once

#include <poll.h>
#include <signal.h>

#include <optional>
#include <string>

#include "tncsim/clock.h"

namespace tncsim {

Nanos monotonic();

class Watch {
 public:
  // pid 0: no process to watch.
  explicit Watch(long pid);
  ~Watch();
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

  // Why the watch cannot be kept ("no process 42"); empty when it can.
  const std::string& error() const { return error_; }

  // Waits for `events` on fd (or nothing, with none) until `deadline`.
  // Returns fd's revents, 0 when the time came first or the wait was cut
  // short; ending() then tells whether to stop.
  short wait(int fd, short events, std::optional<Nanos> deadline);

  // Why the loop should end: "ended by signal 15", "watched process 42
  // ended", or a failed ppoll() (failed()); empty while it goes on.
  const std::string& ending() const { return ending_; }
  bool failed() const { return failed_; }

 private:
  long pid_ = 0;
  int pidfd_ = -1;
  bool by_kill_ = false;
  bool failed_ = false;
  sigset_t wait_mask_{};
  std::string error_, ending_;
};

}  // namespace tncsim
