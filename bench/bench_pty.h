// SPDX-License-Identifier: GPL-3.0-or-later
// Pseudo-terminal plumbing for the benchmark programs, header-only because
// every bench/*.cpp is a program of its own.
//
//   SerialPty   the kit's raw pty pair standing in for the serial port: the
//               program opens device(), the bench writes and reads the
//               master, and what the program sent is kept.
//   TermChild   the kit's program in a pty as its terminal (kit/pty.h), with
//               its terminal output read and handed to a sink.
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

#include "kit/pty.h"
#include "kit/temp_dir.h"

namespace kestav::bench {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

inline double seconds_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// The kit's descriptor plumbing (kit/pty.h).
using kit::read_available;
using kit::write_all;
using kit::write_some;

// ---------------------------------------------------------------- SerialPty

// The kit's raw pty pair, with what the program sent kept as it is read.
class SerialPty {
 public:
  const std::string& device() const { return pair_.device(); }
  int master() const { return pair_.master(); }

  // Bytes written by the bench that the program has not read yet.
  size_t input_queued() const { return pair_.input_queued(); }

  // Reads what the program sent into received().
  bool pump() {
    bool any = false;
    read_available(
        master(), [&](std::string_view s) { received_.append(s); }, &any);
    return any;
  }
  const std::string& received() const { return received_; }
  void clear_received() { received_.clear(); }

 private:
  kit::PtyPair pair_;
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
  long long read_bytes = 0;  // rchar of /proc/<pid>/io: bytes its reads returned
  long long read_calls = 0;  // syscr: read calls (of any descriptor)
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

// A field of /proc/<pid>/io: rchar (bytes its reads returned), syscr (read
// calls made), ...
inline long long io_field(pid_t pid, const std::string& key) {
  const std::string io = "\n" + read_text_file("/proc/" + std::to_string(pid) + "/io");
  const size_t p = io.find("\n" + key + ":");
  return p == std::string::npos ? 0 : std::strtoll(io.c_str() + p + key.size() + 2, nullptr, 10);
}
inline long long bytes_read_by(pid_t pid) {
  return io_field(pid, "rchar");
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
  s.read_bytes = bytes_read_by(pid);
  s.read_calls = io_field(pid, "syscr");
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

using kit::SpawnOptions;

// The kit's program in a pty, its terminal output read and counted.
class TermChild {
 public:
  explicit TermChild(const SpawnOptions& opts) : child_(opts) {}

  pid_t pid() const { return child_.pid(); }
  int master() const { return child_.master(); }
  // Every chunk of terminal output goes here (none: discarded).
  void set_sink(std::function<void(std::string_view)> sink) { sink_ = std::move(sink); }
  uint64_t output_bytes() const { return output_bytes_; }
  Clock::time_point last_output() const { return last_output_; }

  bool pump() {
    if (eof_) return false;
    bool any = false;
    if (!read_available(
            master(),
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
    write_all(master(), bytes, [this] { pump(); });
  }

  bool running() { return child_.running(); }
  std::optional<int> status() const { return child_.status(); }
  void kill(int sig) { child_.kill(sig); }
  // Resource use of the ended child, from wait4().
  const rusage& usage() const { return child_.usage(); }
  void reap(bool block) { child_.reap(block); }

 private:
  kit::PtyChild child_;
  bool eof_ = false;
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
  // it (or, given `ready`, until that holds: a port whose TNC answers the
  // wake-up itself), then for `settle` of terminal silence; the
  // initialisation lines (if any) are answered by nobody and take 0.4 s each.
  void start(int rows = 25, int cols = 80, milliseconds settle = milliseconds(300),
             const std::function<bool()>& ready = {}) {
    term_ = std::make_unique<TermChild>(
        SpawnOptions{binary_}
            .with_env("KESTAV_COM1", port_name_.empty() ? serial_.device() : port_name_)
            .in_dir(dir_.path().string())
            .size(rows, cols));
    if (!pump_until(
            term_.get(), &serial_,
            [&] {
              return (ready ? ready() : serial_.received().find(" \r\r") != std::string::npos) ||
                     !term_->running();
            },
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
