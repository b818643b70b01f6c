// SPDX-License-Identifier: GPL-3.0-or-later
// Pseudo-terminals for the tests and the benchmarks.
//
//   PtyPair     a pty pair standing in for a serial line: the program under
//               test opens device(), the test plays the far end on master().
//   SpawnOptions, PtyChild
//               a program run with a pty as its terminal (forkpty): its
//               arguments, environment, folder and window size, its end
//               and its wait status.
//   write_some, write_all, read_available
//               descriptor plumbing that never blocks and never sleeps bare.
// (Programs that are not in a pty, servers and simulators, are in
// kit/process.h.)
//
// Header-only; a program using PtyChild links libutil (kestav_test_kit does).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kit/process.h"

extern char** environ;

namespace kestav::kit {

[[noreturn]] inline void fail_errno(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

inline void set_nonblocking_cloexec(int fd) {
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Writes as much as the descriptor takes now; returns the count written.
inline size_t write_some(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    fail_errno("write");
  }
  return done;
}

// Writes everything, polling while the descriptor is full, and calls idle()
// meanwhile (to drain the other side, say).
inline void write_all(int fd, std::string_view bytes, const std::function<void()>& idle = {}) {
  while (!bytes.empty()) {
    bytes.remove_prefix(write_some(fd, bytes));
    if (bytes.empty()) break;
    if (idle) idle();
    pollfd p{fd, POLLOUT, 0};
    ::poll(&p, 1, 20);
  }
}

// Reads what is there without blocking; false at end of file or on an error
// other than EAGAIN (a pty whose other side is closed answers EIO).
inline bool read_available(int fd, const std::function<void(std::string_view)>& sink, bool* any = nullptr) {
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      if (any) *any = true;
      if (sink) sink(std::string_view(buf, static_cast<size_t>(n)));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;
  }
}

// ---------------------------------------------------------------- PtyPair

class PtyPair {
 public:
  struct Options {
    bool raw = true;                 // the line starts raw; else in the driver's default mode
    bool nonblocking_slave = false;  // the test's own descriptor on the slave
  };
  PtyPair() : PtyPair(Options{}) {}
  explicit PtyPair(const Options& o) {
    char name[256] = {};
    termios raw{};
    ::cfmakeraw(&raw);
    if (::openpty(&master_, &slave_, name, o.raw ? &raw : nullptr, nullptr) != 0) fail_errno("openpty");
    device_ = name;
    set_nonblocking_cloexec(master_);
    // Held open so that the master sees no hang-up before the program opens
    // the device, and to look at the line from the test's side.
    ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
    if (o.nonblocking_slave) ::fcntl(slave_, F_SETFL, ::fcntl(slave_, F_GETFL) | O_NONBLOCK);
  }
  ~PtyPair() { hang_up(); }
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  // The device the program opens as its serial port.
  const std::string& device() const { return device_; }
  int master() const { return master_; }
  int slave() const { return slave_; }

  // Bytes written on the master that the program has not read yet.
  size_t input_queued() const {
    int n = 0;
    if (slave_ < 0 || ::ioctl(slave_, FIONREAD, &n) != 0) return 0;
    return static_cast<size_t>(std::max(n, 0));
  }

  // The far end goes away: the master closes, the program's port hangs up.
  void close_master() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }
  // Both ends close: the device's name is gone too.
  void hang_up() {
    close_master();
    if (slave_ >= 0) ::close(slave_);
    slave_ = -1;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string device_;
};

// ---------------------------------------------------------------- PtyChild

// What to run and how: SpawnOptions{"prog", "arg"}.with_env("A", "1").size(20, 70).
struct SpawnOptions {
  SpawnOptions(std::initializer_list<std::string> args) : argv(args) {}
  explicit SpawnOptions(std::vector<std::string> args) : argv(std::move(args)) {}
  SpawnOptions& with_env(std::string name, std::string value) {
    env.emplace_back(std::move(name), std::move(value));
    return *this;
  }
  SpawnOptions& without_env(std::string name) {
    unset_env.push_back(std::move(name));
    return *this;
  }
  SpawnOptions& in_dir(std::string dir) {
    cwd = std::move(dir);
    return *this;
  }
  SpawnOptions& size(int r, int c) {
    rows = r;
    cols = c;
    return *this;
  }
  SpawnOptions& with_term(std::string t) {
    term = std::move(t);
    return *this;
  }

  std::vector<std::string> argv;                         // argv[0] is looked up in PATH
  std::vector<std::pair<std::string, std::string>> env;  // added or replacing
  std::vector<std::string> unset_env;                    // removed
  std::string cwd;                                       // empty: the caller's own
  int rows = 25;
  int cols = 80;
  std::string term = "xterm-256color";
};

class PtyChild {
 public:
  explicit PtyChild(const SpawnOptions& opts) {
    if (opts.argv.empty()) throw std::invalid_argument("PtyChild: empty argv");
    // Everything the child needs is made before fork().
    std::vector<std::string> env_store;
    auto overridden = [&](std::string_view entry) {
      const std::string_view name = entry.substr(0, entry.find('='));
      if (name == "TERM" || name == "LINES" || name == "COLUMNS") return true;
      for (const auto& kv : opts.env)
        if (name == kv.first) return true;
      for (const auto& k : opts.unset_env)
        if (name == k) return true;
      return false;
    };
    for (char** e = environ; *e; ++e)
      if (!overridden(*e)) env_store.emplace_back(*e);
    env_store.push_back("TERM=" + opts.term);
    for (const auto& [k, v] : opts.env) env_store.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : env_store) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_store = opts.argv;
    std::vector<char*> argv;
    for (auto& s : argv_store) argv.push_back(s.data());
    argv.push_back(nullptr);
    const std::string cwd = opts.cwd;

    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(opts.rows);
    ws.ws_col = static_cast<unsigned short>(opts.cols);
    pid_ = ::forkpty(&master_, nullptr, nullptr, &ws);
    if (pid_ < 0) fail_errno("forkpty");
    if (pid_ == 0) {
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD, SIGWINCH}) ::signal(sig, SIG_DFL);
      if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) {
        const char msg[] = "kit: cannot change to the working directory\r\n";
        (void)!::write(STDERR_FILENO, msg, sizeof msg - 1);
        ::_exit(126);
      }
      ::execvpe(argv[0], argv.data(), envp.data());
      const char msg[] = "kit: cannot run the program\r\n";
      (void)!::write(STDERR_FILENO, msg, sizeof msg - 1);
      ::_exit(127);
    }
    set_nonblocking_cloexec(master_);
  }
  // Kills the program and its session (a shell's children too) if it still
  // runs, and reaps it.
  ~PtyChild() {
    if (pid_ > 0 && !status_) {
      ::kill(-pid_, SIGKILL);
      ::kill(pid_, SIGKILL);
      reap(true);
    }
    if (master_ >= 0) ::close(master_);
  }
  PtyChild(const PtyChild&) = delete;
  PtyChild& operator=(const PtyChild&) = delete;

  pid_t pid() const { return pid_; }
  // The test's side of the program's terminal.
  int master() const { return master_; }

  bool running() {
    reap(false);
    return !status_;
  }
  // The raw wait status once the program has ended.
  std::optional<int> status() const { return status_; }
  void kill(int sig) {
    if (pid_ > 0 && !status_) ::kill(pid_, sig);
  }
  // Resource use of the ended program, from wait4().
  const rusage& usage() const { return usage_; }

  void reap(bool block) {
    if (pid_ <= 0 || status_) return;
    status_ = wait_status(pid_, block, &usage_);
  }

 private:
  pid_t pid_ = -1;
  int master_ = -1;
  std::optional<int> status_;
  rusage usage_{};
};

}  // namespace kestav::kit
