// SPDX-License-Identifier: GPL-3.0-or-later
// Programs beside the test: a server or a simulator run as a child process
// of its own (not in a pty), its output going where the test says.
//
//   wait_status  reaps a child, blocking or not, with its resource use.
//   Process      runs a program (execv: argv[0] is a path) with its standard
//                output and error on given descriptors, and stops it with
//                SIGTERM, then SIGKILL if it lingers, when asked or at the end.
//
// Header-only; nothing here sleeps bare: waits poll with a deadline.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestav::kit {

// The raw wait status of pid once it has ended; none while it runs (or with
// block, none only if it is not a child of ours).
inline std::optional<int> wait_status(pid_t pid, bool block, rusage* usage = nullptr) {
  for (;;) {
    int st = 0;
    const pid_t r =
        usage ? ::wait4(pid, &st, block ? 0 : WNOHANG, usage) : ::waitpid(pid, &st, block ? 0 : WNOHANG);
    if (r == pid) return st;
    if (r < 0 && errno == EINTR) continue;
    return std::nullopt;
  }
}

class Process {
 public:
  struct Io {
    int out = -1;             // standard output goes here; -1: the test's own
    int err = -1;             // standard error goes here; -1: the test's own
    bool null_input = false;  // standard input from /dev/null; else the test's own
  };

  Process(std::vector<std::string> argv, const Io& io) {
    if (argv.empty()) throw std::invalid_argument("Process: empty argv");
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid_ == 0) {
      if (io.out >= 0) ::dup2(io.out, STDOUT_FILENO);
      if (io.err >= 0) ::dup2(io.err, STDERR_FILENO);
      if (io.null_input) {
        const int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, STDIN_FILENO);
      }
      ::execv(cargv[0], cargv.data());
      ::_exit(127);
    }
  }
  ~Process() { stop(); }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  bool running() {
    if (!status_ && pid_ > 0) status_ = wait_status(pid_, false);
    return pid_ > 0 && !status_;
  }
  std::optional<int> status() const { return status_; }

  // SIGTERM, and SIGKILL if it has not ended within the grace.
  void stop(std::chrono::milliseconds grace = std::chrono::seconds(10)) {
    if (!running()) return;
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while (std::chrono::steady_clock::now() < deadline) {
      if (!running()) return;
      ::poll(nullptr, 0, 10);
    }
    ::kill(pid_, SIGKILL);
    status_ = wait_status(pid_, true);
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

}  // namespace kestav::kit
