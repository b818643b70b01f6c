// SPDX-License-Identifier: GPL-3.0-or-later
#include "tncsim/watch.h"

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tncsim {
namespace {

// volatile sig_atomic_t is the type a handler may portably write. The flag is shared by the whole
// process and is not reset here, so a signal caught once is seen by later waits too.
volatile sig_atomic_t g_signal = 0;
void on_signal(int s) {
  g_signal = s;
}

constexpr Nanos kKillCheck = 500 * kMilli;

}  // namespace

Nanos monotonic() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<Nanos>(ts.tv_sec) * kSecond + ts.tv_nsec;
}

// An unknown pid returns before any handler or mask is set up, so error() has to be checked before
// wait() is used.
Watch::Watch(long pid) : pid_(pid) {
  if (pid_ > 0) {
    pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid_), 0));
    if (pidfd_ < 0) {
      // ESRCH means there is no such process. Other failures, such as a kernel without the call,
      // switch to asking with kill().
      if (errno == ESRCH) {
        error_ = "no process " + std::to_string(pid_);
        return;
      }
      by_kill_ = true;
    }
  }
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  for (int s : {SIGTERM, SIGHUP, SIGINT}) ::sigaction(s, &sa, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  sigset_t block;
  sigemptyset(&block);
  for (int s : {SIGTERM, SIGHUP, SIGINT}) sigaddset(&block, s);
  ::sigprocmask(SIG_BLOCK, &block, &wait_mask_);
  // wait_mask_ is the caller's old mask with these three let through. ppoll() swaps it in
  // atomically, so a signal arriving just before the sleep stays pending and interrupts it.
  for (int s : {SIGTERM, SIGHUP, SIGINT}) sigdelset(&wait_mask_, s);
}

Watch::~Watch() {
  if (pidfd_ >= 0) ::close(pidfd_);
}

short Watch::wait(int fd, short events, std::optional<Nanos> deadline) {
  // An ending is final: later calls return at once.
  if (!ending_.empty()) return 0;
  pollfd fds[2] = {{fd, events, 0}, {pidfd_, POLLIN, 0}};
  const nfds_t nfds = pidfd_ >= 0 ? 2 : 1;
  // Caps the sleep at kKillCheck, so 0 can come back before the caller's deadline.
  if (by_kill_) deadline = std::min(deadline.value_or(monotonic() + kKillCheck), monotonic() + kKillCheck);
  timespec ts{};
  if (deadline) {
    // A deadline already past becomes 0, which polls without sleeping.
    const Nanos left = std::max<Nanos>(0, *deadline - monotonic());
    ts.tv_sec = static_cast<time_t>(left / kSecond);
    ts.tv_nsec = static_cast<long>(left % kSecond);
  }
  const int r = ::ppoll(fds, nfds, deadline ? &ts : nullptr, &wait_mask_);
  if (r < 0 && errno != EINTR) {
    ending_ = std::string("ppoll: ") + std::strerror(errno);
    failed_ = true;
  }
  if (g_signal != 0 && !failed_) ending_ = "ended by signal " + std::to_string(g_signal);
  // Signal 0 sends nothing and only tests. EPERM means the process exists, so only ESRCH counts as
  // gone.
  const bool gone = (nfds == 2 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) ||
                    (by_kill_ && ::kill(static_cast<pid_t>(pid_), 0) != 0 && errno == ESRCH);
  if (ending_.empty() && gone) ending_ = "watched process " + std::to_string(pid_) + " ended";
  return r > 0 && ending_.empty() ? fds[0].revents : 0;
}

}  // namespace tncsim
