// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/posix_wake.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace kestav {
namespace {

volatile sig_atomic_t g_wake_fd = -1;

}  // namespace

void set_wake_fd(int fd) {
  g_wake_fd = fd;
}

void wake_from_signal() {
  const int saved = errno;
  if (const int fd = g_wake_fd; fd >= 0) {
    const char b = 0;
    const ssize_t r = ::write(fd, &b, 1);  // a full pipe already wakes the wait
    (void)r;
  }
  errno = saved;
}

}  // namespace kestav
