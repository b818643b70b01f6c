// Pseudo-terminal plumbing for the benchmark programs, header-only because
// every bench/*.cpp is a program of its own.
//
//   SerialPty   a raw pty pair standing in for the serial port: the program
//               opens device(), the bench writes and reads the master.
//   TermChild   a program run in a pty as its terminal (forkpty), with its
//               terminal output read and handed to a sink.
//   ProcStats   CPU time, peak and current memory, context switches of a
//               running process, from /proc.
//   TempDir     a scratch directory removed at the end (the test kit's).
//   EscapeStripper / MarkerScan
//               the visible text of a terminal output stream (escape
//               sequences and control characters removed) and an
//               incremental search for a marker in it.
//   KestavSession
//               kestav started in a temp dir with a KESTAV.INI naming COM1 on
//               a SerialPty, and waited for until its start-up is over.
//
// Nothing here sleeps bare: every wait polls the descriptors involved with a
// deadline and reads what arrives meanwhile.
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
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kit/temp_dir.h"

extern char** environ;

namespace kestav::bench {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

inline double seconds_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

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

// ---------------------------------------------------------------- SerialPty

class SerialPty {
 public:
  SerialPty() {
    char name[256] = {};
    termios raw{};
    ::cfmakeraw(&raw);
    if (::openpty(&master_, &slave_, name, &raw, nullptr) != 0) fail_errno("openpty");
    device_ = name;
    set_nonblocking_cloexec(master_);
    // Held open so that the master sees no hang-up before the program opens
    // the device, and to ask the driver how much input is still queued.
    ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
  }
  ~SerialPty() {
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
  }
  SerialPty(const SerialPty&) = delete;
  SerialPty& operator=(const SerialPty&) = delete;

  const std::string& device() const { return device_; }
  int master() const { return master_; }

  // Bytes written by the bench that the program has not read yet.
  size_t input_queued() const {
    int n = 0;
    if (::ioctl(slave_, FIONREAD, &n) != 0) return 0;
    return static_cast<size_t>(std::max(n, 0));
  }

  // Reads what the program sent into received().
  bool pump() {
    bool any = false;
    read_available(
        master_, [&](std::string_view s) { received_.append(s); }, &any);
    return any;
  }
  const std::string& received() const { return received_; }
  void clear_received() { received_.clear(); }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string device_;
  std::string received_;
};

// The kit's scratch folder (kit/temp_dir.h), removed at the end.
using kit::TempDir;

// ---------------------------------------------------------------- ProcStats

struct ProcStats {
  double cpu_seconds = 0;   // time on a CPU (scheduler's count, nanosecond resolution)
  double user_seconds = 0;  // from /proc/<pid>/stat, in clock ticks
  double system_seconds = 0;
  long hwm_kib = 0;  // VmHWM: peak resident set
  long rss_kib = 0;  // VmRSS
  long voluntary_switches = 0;
  long involuntary_switches = 0;
};

inline std::string read_text_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline long status_field(const std::string& status, const std::string& key) {
  const size_t p = status.find("\n" + key + ":");
  if (p == std::string::npos) return 0;
  return std::strtol(status.c_str() + p + key.size() + 2, nullptr, 10);
}

inline ProcStats proc_stats(pid_t pid) {
  ProcStats s;
  const std::string base = "/proc/" + std::to_string(pid);
  const std::string sched = read_text_file(base + "/schedstat");
  const std::string stat = read_text_file(base + "/stat");
  const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  // Fields after the command name in parentheses: state is field 3, utime 14, stime 15.
  const size_t rp = stat.rfind(')');
  if (rp != std::string::npos) {
    std::istringstream is(stat.substr(rp + 2));
    std::string f;
    std::vector<std::string> fields;
    while (is >> f && fields.size() < 14) fields.push_back(f);
    if (fields.size() >= 13) {
      s.user_seconds = std::stod(fields[11]) / tick;
      s.system_seconds = std::stod(fields[12]) / tick;
    }
  }
  if (!sched.empty())
    s.cpu_seconds = std::stod(sched) / 1e9;
  else
    s.cpu_seconds = s.user_seconds + s.system_seconds;
  std::string status(1, '\n');  // every field then follows a new line
  status += read_text_file(base + "/status");
  s.hwm_kib = status_field(status, "VmHWM");
  s.rss_kib = status_field(status, "VmRSS");
  s.voluntary_switches = status_field(status, "voluntary_ctxt_switches");
  s.involuntary_switches = status_field(status, "nonvoluntary_ctxt_switches");
  return s;
}

// ---------------------------------------------------------------- EscapeStripper

// The printable text of a terminal output stream: escape sequences (CSI,
// OSC, DCS and two- or three-byte ESC sequences) and C0 control characters
// are dropped, everything else passes. Keeps its state across chunks.
class EscapeStripper {
 public:
  void feed(std::string_view in, std::string& out) {
    for (const char ch : in) {
      const auto c = static_cast<unsigned char>(ch);
      switch (state_) {
        case State::Text:
          if (c == 0x1b)
            state_ = State::Esc;
          else if (c >= 0x20 && c != 0x7f)
            out += ch;
          break;
        case State::Esc:
          if (c == '[')
            state_ = State::Csi;
          else if (c == ']' || c == 'P' || c == '_' || c == '^')
            state_ = State::String;
          else if (c >= 0x20 && c <= 0x2f)
            state_ = State::EscIntermediate;  // ESC ( B and the like
          else
            state_ = State::Text;
          break;
        case State::EscIntermediate:
          if (c < 0x20 || c > 0x2f) state_ = State::Text;
          break;
        case State::Csi:
          if (c >= 0x40 && c <= 0x7e) state_ = State::Text;
          break;
        case State::String:
          if (c == 0x07)
            state_ = State::Text;
          else if (c == 0x1b)
            state_ = State::StringEsc;
          break;
        case State::StringEsc:
          state_ = c == '\\' ? State::Text : State::String;
          break;
      }
    }
  }

 private:
  enum class State { Text, Esc, EscIntermediate, Csi, String, StringEsc };
  State state_ = State::Text;
};

// Looks for a marker in the visible text of a stream as it arrives.
class MarkerScan {
 public:
  explicit MarkerScan(std::string marker) : marker_(std::move(marker)) {}
  // True once the marker has been seen (in this chunk or before).
  bool feed(std::string_view chunk) {
    if (found_) return true;
    visible_.clear();
    stripper_.feed(chunk, visible_);
    tail_ += visible_;
    if (tail_.find(marker_) != std::string::npos) {
      found_ = true;
      return true;
    }
    if (tail_.size() > marker_.size()) tail_.erase(0, tail_.size() - marker_.size());
    return false;
  }
  bool found() const { return found_; }
  void reset() {
    found_ = false;
    tail_.clear();
  }

 private:
  std::string marker_;
  EscapeStripper stripper_;
  std::string tail_, visible_;
  bool found_ = false;
};

// ---------------------------------------------------------------- TermChild

struct SpawnRequest {
  std::vector<std::string> argv;                         // argv[0] looked up in PATH
  std::vector<std::pair<std::string, std::string>> env;  // added or replacing
  std::string cwd;
  int rows = 25;
  int cols = 80;
  std::string term = "xterm-256color";
};

class TermChild {
 public:
  explicit TermChild(const SpawnRequest& req) {
    std::vector<std::string> env_store;
    auto replaced = [&](std::string_view entry) {
      const std::string_view name = entry.substr(0, entry.find('='));
      if (name == "TERM" || name == "LINES" || name == "COLUMNS") return true;
      for (const auto& kv : req.env)
        if (name == kv.first) return true;
      return false;
    };
    for (char** e = environ; *e; ++e)
      if (!replaced(*e)) env_store.emplace_back(*e);
    env_store.push_back("TERM=" + req.term);
    for (const auto& [k, v] : req.env) env_store.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : env_store) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_store = req.argv;
    std::vector<char*> argv;
    for (auto& s : argv_store) argv.push_back(s.data());
    argv.push_back(nullptr);
    const std::string cwd = req.cwd;

    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(req.rows);
    ws.ws_col = static_cast<unsigned short>(req.cols);
    pid_ = ::forkpty(&master_, nullptr, nullptr, &ws);
    if (pid_ < 0) fail_errno("forkpty");
    if (pid_ == 0) {
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD, SIGWINCH}) ::signal(sig, SIG_DFL);
      if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
      ::execvpe(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    set_nonblocking_cloexec(master_);
  }
  ~TermChild() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      reap(true);
    }
    if (master_ >= 0) ::close(master_);
  }
  TermChild(const TermChild&) = delete;
  TermChild& operator=(const TermChild&) = delete;

  pid_t pid() const { return pid_; }
  int master() const { return master_; }
  // Every chunk of terminal output goes here (none: discarded).
  void set_sink(std::function<void(std::string_view)> sink) { sink_ = std::move(sink); }
  uint64_t output_bytes() const { return output_bytes_; }
  Clock::time_point last_output() const { return last_output_; }

  bool pump() {
    if (eof_) return false;
    bool any = false;
    if (!read_available(
            master_,
            [&](std::string_view s) {
              output_bytes_ += s.size();
              last_output_ = Clock::now();
              if (sink_) sink_(s);
            },
            &any))
      eof_ = true;
    return any;
  }
  bool eof() const { return eof_; }

  void send(std::string_view bytes) {
    write_all(master_, bytes, [this] { pump(); });
  }

  bool running() {
    reap(false);
    return !status_;
  }
  std::optional<int> status() const { return status_; }
  void kill(int sig) {
    if (pid_ > 0 && !status_) ::kill(pid_, sig);
  }
  // Resource use of the ended child, from wait4().
  const rusage& usage() const { return usage_; }

  void reap(bool block) {
    if (pid_ <= 0 || status_) return;
    for (;;) {
      int st = 0;
      const pid_t r = ::wait4(pid_, &st, block ? 0 : WNOHANG, &usage_);
      if (r == pid_) {
        status_ = st;
        return;
      }
      if (r < 0 && errno == EINTR) continue;
      return;
    }
  }

 private:
  pid_t pid_ = -1;
  int master_ = -1;
  bool eof_ = false;
  std::optional<int> status_;
  rusage usage_{};
  uint64_t output_bytes_ = 0;
  Clock::time_point last_output_ = Clock::now();
  std::function<void(std::string_view)> sink_;
};

// ---------------------------------------------------------------- waiting

// Polls the terminal and the serial side (either may be null) until pred()
// holds or the timeout runs out, reading both meanwhile; pred is checked
// after every read.
inline bool pump_until(TermChild* term, SerialPty* serial, const std::function<bool()>& pred,
                       milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (term) term->pump();
    if (serial) serial->pump();
    if (pred()) return true;
    const auto now = Clock::now();
    if (now >= deadline) return false;
    pollfd fds[2];
    nfds_t n = 0;
    if (term && !term->eof()) fds[n++] = {term->master(), POLLIN, 0};
    if (serial) fds[n++] = {serial->master(), POLLIN, 0};
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - now).count();
    ::poll(fds, n, static_cast<int>(std::min<long long>(left + 1, 20)));
  }
}

// Waits until the terminal has been quiet for `quiet` (reading meanwhile).
inline bool wait_quiet(TermChild& term, SerialPty* serial, milliseconds quiet, milliseconds timeout) {
  return pump_until(
      &term, serial, [&] { return Clock::now() - term.last_output() >= quiet; }, timeout);
}

// Ends the child: sends `keys` (if any) and waits; then SIGTERM; then SIGKILL.
inline void end_child(TermChild& term, SerialPty* serial, std::string_view keys,
                      milliseconds grace = milliseconds(3000)) {
  if (!keys.empty() && term.running()) term.send(keys);
  if (pump_until(
          &term, serial, [&] { return !term.running(); }, grace)) {
    pump_until(
        &term, serial, [&] { return term.eof(); }, milliseconds(1000));
    return;
  }
  term.kill(SIGTERM);
  if (pump_until(
          &term, serial, [&] { return !term.running(); }, grace))
    return;
  term.kill(SIGKILL);
  term.reap(true);
}

// ---------------------------------------------------------------- kestav

// The configuration for COM1 at `speed` with a TINY2, followed by `body`
// (macro, label and TNC lines, each ended by CR LF here).
inline std::string kestav_ini(const std::string& speed = "9600", const std::vector<std::string>& body = {}) {
  std::string ini = "COM1\r\n" + speed + "\r\nN\r\n8\r\n1\r\nCS0\r\nTINY2\r\n";
  for (const auto& l : body) ini += l + "\r\n";
  return ini;
}

// kestav in a terminal, COM1 on a SerialPty, in its own directory holding
// KESTAV.INI and KESTAV.END. After start() the wake-up exchange and the
// initialisation lines are done and the program sits in its main loop.
class KestavSession {
 public:
  explicit KestavSession(std::string binary, std::string ini = kestav_ini(), std::string end_file = "")
      : binary_(std::move(binary)) {
    dir_.write("KESTAV.INI", ini);
    dir_.write("KESTAV.END", end_file);
  }

  TempDir& dir() { return dir_; }
  SerialPty& serial() { return serial_; }
  TermChild& term() { return *term_; }
  // COM1 names this instead of the SerialPty (a network port in front of it).
  void use_port(std::string name) { port_name_ = std::move(name); }

  // Starts the program and waits for the wake-up " " CR and the CR after
  // it, then for `settle` of terminal silence; the initialisation lines
  // (if any) are answered by nobody and take 0.4 s each.
  void start(int rows = 25, int cols = 80, milliseconds settle = milliseconds(300)) {
    SpawnRequest req;
    req.argv = {binary_};
    req.env = {{"KESTAV_COM1", port_name_.empty() ? serial_.device() : port_name_}};
    req.cwd = dir_.path().string();
    req.rows = rows;
    req.cols = cols;
    term_ = std::make_unique<TermChild>(req);
    if (!pump_until(
            term_.get(), &serial_,
            [&] { return serial_.received().find(" \r\r") != std::string::npos || !term_->running(); },
            milliseconds(20000)) ||
        !term_->running()) {
      const std::optional<int> st = term_->status();
      throw std::runtime_error(binary_ +
                               (st && WIFEXITED(*st) && WEXITSTATUS(*st) == 127 ? " could not be started"
                                : st                                            ? " ended during start-up"
                                     : " did not wake the TNC (sent: '" + serial_.received() + "')"));
    }
    if (!wait_quiet(*term_, &serial_, settle, milliseconds(60000)))
      throw std::runtime_error("kestav's terminal output did not settle");
  }

  // CTRL-\ ends the program at once, leaving the screen's text on the
  // terminal after the curses screen is given back.
  void stop() {
    if (term_) end_child(*term_, &serial_, "\x1c");
  }

 private:
  std::string binary_;
  TempDir dir_;
  SerialPty serial_;
  std::string port_name_;
  std::unique_ptr<TermChild> term_;
};

}  // namespace kestav::bench
