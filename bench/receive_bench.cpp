// SPDX-License-Identifier: GPL-3.0-or-later
// Received-text throughput, idle CPU and peak memory of kestav, measured
// through pseudo-terminals, next to picocom and minicom on the same set-up,
// and next to cat reading the same pty into /dev/null: the most any program
// can read through it.
//
// Each program runs in a pty as its terminal (80x25, TERM=xterm-256color);
// its serial port is the slave of a second pty whose master this program
// writes into. A run writes N MiB of printable lines ended by CR LF, the last
// one a marker that appears nowhere else. The run is over when the marker
// shows in the program's terminal output (escape sequences stripped), which
// it can only do once everything before it has been read and shown; the time
// is taken when that output arrives. CPU time is the scheduler's count for
// the process (/proc/<pid>/schedstat), read at the start and at the end.
//
// Typed lines: while the text pours in without a pause, lines are typed on
// the program's terminal one after another; the time from the first key to
// the line's CR on the serial side.
// Idle: the program, started and left alone for --idle seconds; CPU time and
// voluntary context switches (wake-ups) over that time.
// Memory: VmHWM (peak resident set) from /proc/<pid>/status, after the idle
// time and after the runs, and that of a process that only starts and ends
// ncursesw (this program run with --bare-curses).
//
// kestav is ended with its break key, which leaves the text of its screen
// on the terminal: the last marker must be there, or the run does not count.
//
// kestav-tcp and kestav-rfc2217 are kestav with COM1 a network port on the
// real ser2net (raw and telnet(rfc2217) accepters on 127.0.0.1), which
// serves the same serial pty; their CPU time is kestav's alone. kestav-b,
// kestav-c, ... are other builds (--also PATH, given again for each), to set
// builds side by side.
//
// kestav-agw is kestav with COM1 an agw: port, its own TNC interpreter in
// front of a stand-in for Dire Wolf (agw_stand_in.h) whose far station is
// the serial pty: the received text comes as AGW frames of 256 bytes and
// passes the interpreter (AUTOLF OFF, so that kestav gets the same bytes as
// from the pty). Its typed lines are also timed on a quiet link: from Enter
// to the line's frame at the stand-in, where Dire Wolf would read it (and,
// for the others, to the line's CR on the serial side).
//
// cat shows nothing: its run is over when its reads (rchar of /proc/<pid>/io,
// looked at every millisecond) have returned every byte written.
//
// All programs are started first; then they take turns, run by run.
//
// Usage: receive_bench [--mib N] [--runs N] [--typed N] [--idle S]
//                      [--only
//                      kestav,kestav-b,...,kestav-tcp,kestav-rfc2217,kestav-agw,cat,picocom,minicom,bare]
//                      [--kestav PATH] [--also PATH]... [--rows R] [--cols C]
#include <curses.h>

#include <clocale>
#include <cstdlib>
#include <iostream>
#include <map>
#include <random>

#include "bench/agw_stand_in.h"
#include "bench/bench_pty.h"
#include "tests/net/ser2net_server.h"

namespace kestav::bench {
namespace {

struct Options {
  double mib = 16;
  int runs = 3;
  int typed = 5;
  double idle_seconds = 10;
  std::vector<std::string> only;
  std::string kestav = KESTAV_BIN;
  std::vector<std::string> also;  // other builds, measured beside the first as kestav-b, -c, ...
  static std::string also_name(size_t i) { return std::string("kestav-") + static_cast<char>('b' + i); }
  int rows = 25;
  int cols = 80;
  bool wants(const std::string& name) const {
    return only.empty() || std::find(only.begin(), only.end(), name) != only.end();
  }
};

// Text the received lines are made of; the marker uses none of it, so that a
// screen-drawing program that writes only changed cells still writes the
// marker's row as one run.
constexpr std::string_view kLineChars = "abcdefghijklmnopqrstuvwxyz0123456789 .,";

std::string make_lines(size_t bytes) {
  std::string out;
  out.reserve(bytes + 128);
  std::mt19937 rng(20261223);
  std::uniform_int_distribution<size_t> len(8, 79);
  std::uniform_int_distribution<size_t> pick(0, kLineChars.size() - 1);
  while (out.size() < bytes) {
    const size_t n = std::min(len(rng), bytes - out.size() > 2 ? bytes - out.size() - 2 : size_t{1});
    for (size_t i = 0; i < n; ++i) out += kLineChars[pick(rng)];
    out += "\r\n";
  }
  return out;
}

// No two neighbouring characters alike (a terminal's repeat-character
// sequence would otherwise stand in for them) and none from kLineChars.
std::string marker_for(int run) {
  return std::string("KESTAV#BENCH#DONE#") + static_cast<char>('A' + run % 26) + "#Z";
}

// The last n lines of `lines` as a screen dump shows them once its line
// breaks are stripped: blanks at a line's end trimmed, the lines run together.
std::string last_lines_as_shown(const std::string& lines, size_t n) {
  std::vector<std::string> tail;
  size_t end = lines.size();  // just past a CR LF
  while (tail.size() < n && end >= 2) {
    const size_t cr = end - 2;
    const size_t p = cr == 0 ? std::string::npos : lines.rfind("\r\n", cr - 1);
    const size_t begin = p == std::string::npos ? 0 : p + 2;
    std::string line = lines.substr(begin, cr - begin);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    tail.push_back(std::move(line));
    end = begin;
  }
  std::string out;
  for (auto it = tail.rbegin(); it != tail.rend(); ++it) out += *it;
  return out;
}

bool on_path(const std::string& prog) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::stringstream ss(path);
  std::string dir;
  while (std::getline(ss, dir, ':'))
    if (!dir.empty() && ::access((dir + "/" + prog).c_str(), X_OK) == 0) return true;
  return false;
}

// ---------------------------------------------------------------- subjects

// A program under test, running, between its start-up and its end.
class Subject {
 public:
  virtual ~Subject() = default;
  virtual TermChild& term() = 0;
  virtual SerialPty& serial() = 0;
  // Ends the program; the visible text of everything it wrote meanwhile.
  virtual std::string stop() = 0;
  // The network server between the serial pty and the program, if any.
  virtual pid_t server_pid() const { return -1; }
  // When the typed line (ended by CR) reached the far side, if it has: the
  // serial side here, looked at now.
  virtual std::optional<Clock::time_point> line_arrived(const std::string& line) {
    serial().pump();
    if (serial().received().find(line) == std::string::npos) return std::nullopt;
    return Clock::now();
  }
  // A program that shows nothing: its run is over when its reads have
  // returned every byte written (the bytes read so far), not when the
  // marker shows.
  virtual bool shows_nothing() const { return false; }
};

std::string stop_collecting(TermChild& t, SerialPty& s, std::string_view keys) {
  std::string text;
  EscapeStripper strip;
  t.set_sink([&](std::string_view c) { strip.feed(c, text); });
  end_child(t, &s, keys);
  t.set_sink({});
  return text;
}

class KestavSubject : public Subject {
 public:
  KestavSubject(const Options& o, const std::string& binary) : session_(binary, kestav_ini("115200")) {
    session_.start(o.rows, o.cols);
  }
  TermChild& term() override { return session_.term(); }
  SerialPty& serial() override { return session_.serial(); }
  std::string stop() override { return stop_collecting(term(), serial(), "\x1c"); }

 private:
  KestavSession session_;
};

// kestav with COM1 a network port on ser2net, which serves the serial pty.
class KestavNetSubject : public Subject {
 public:
  KestavNetSubject(const Options& o, testing::Accepter a)
      : session_(o.kestav, kestav_ini("115200")),
        server_(SER2NET_BIN, a, session_.serial().device(), session_.dir().path()) {
    session_.use_port(server_.port_name());
    session_.start(o.rows, o.cols);
  }
  TermChild& term() override { return session_.term(); }
  SerialPty& serial() override { return session_.serial(); }
  std::string stop() override { return stop_collecting(term(), serial(), "\x1c"); }
  pid_t server_pid() const override { return server_.pid(); }

 private:
  KestavSession session_;
  testing::Ser2net server_;
};

// kestav with COM1 an agw: port on a stand-in for Dire Wolf, whose far
// station is the serial pty; connected to it by the initialisation lines.
class KestavAgwSubject : public Subject {
 public:
  explicit KestavAgwSubject(const Options& o)
      : session_(o.kestav, kestav_ini("115200", {"AUTOLF OFF", "MYCALL G4XYZ", "C MBOX"})),
        stand_in_(session_.serial().device()) {
    session_.use_port(stand_in_.port_name());
    // The start-up goes on for a moment after the link is up (the rest of
    // the last initialisation line's wait): a longer quiet than the pty's.
    session_.start(o.rows, o.cols, milliseconds(1500), [&] { return stand_in_.linked(); });
  }
  TermChild& term() override { return session_.term(); }
  SerialPty& serial() override { return session_.serial(); }
  std::string stop() override { return stop_collecting(term(), serial(), "\x1c"); }
  // The line's frame at the stand-in, timed as it came.
  std::optional<Clock::time_point> line_arrived(const std::string& line) override {
    for (auto& a : stand_in_.take_arrivals()) {
      seen_ += a.data;
      if (seen_.find(line) != std::string::npos) {
        seen_.clear();
        return a.at;
      }
    }
    return std::nullopt;
  }

 private:
  KestavSession session_;
  AgwStandIn stand_in_;
  std::string seen_;
};

// picocom or minicom, started on the serial pty and waited for until its
// terminal has been quiet for a while.
class OtherSubject : public Subject {
 public:
  OtherSubject(std::vector<std::string> argv_tail, const std::string& prog, std::string quit_keys,
               const Options& o)
      : quit_(std::move(quit_keys)) {
    std::vector<std::string> argv{prog};
    for (auto& a : argv_tail) argv.push_back(a == "@DEV" ? serial_.device() : a);
    term_ = std::make_unique<TermChild>(
        SpawnOptions(std::move(argv))
            .with_env("HOME", home_.path().string())  // no personal settings of the user
            .in_dir(home_.path().string())
            .size(o.rows, o.cols));
    if (!pump_until(
            term_.get(), &serial_, [&] { return term_->output_bytes() > 0; }, milliseconds(10000)))
      throw std::runtime_error(prog + " wrote nothing to its terminal");
    if (!wait_quiet(*term_, &serial_, milliseconds(1000), milliseconds(30000)))
      throw std::runtime_error(prog + "'s terminal output did not settle");
    if (!term_->running()) throw std::runtime_error(prog + " ended at start-up");
  }
  TermChild& term() override { return *term_; }
  SerialPty& serial() override { return serial_; }
  std::string stop() override { return stop_collecting(*term_, serial_, quit_); }

 private:
  TempDir home_;
  SerialPty serial_;
  std::unique_ptr<TermChild> term_;
  std::string quit_;
};

// cat reading the serial pty into /dev/null: the pty's own limit, what any
// program can read from it with nothing to do with the bytes. It runs in a
// pty as its terminal like the others and is ready once it holds the device
// open; it is ended with SIGTERM.
class CatSubject : public Subject {
 public:
  explicit CatSubject(const Options& o) {
    term_ = std::make_unique<TermChild>(
        SpawnOptions{"sh", "-c", "exec cat -- \"$0\" >/dev/null", serial_.device()}.size(o.rows, o.cols));
    const std::string fd = "/proc/" + std::to_string(term_->pid()) + "/fd/3";
    if (!pump_until(
            term_.get(), &serial_,
            [&] {
              std::error_code ec;
              return std::filesystem::read_symlink(fd, ec).string() == serial_.device() || !term_->running();
            },
            milliseconds(10000)) ||
        !term_->running())
      throw std::runtime_error("cat did not open " + serial_.device());
  }
  TermChild& term() override { return *term_; }
  SerialPty& serial() override { return serial_; }
  std::string stop() override {
    term_->kill(SIGTERM);
    return stop_collecting(*term_, serial_, "");
  }
  bool shows_nothing() const override { return true; }

 private:
  SerialPty serial_;
  std::unique_ptr<TermChild> term_;
};

std::unique_ptr<Subject> start_subject(const std::string& name, const Options& o) {
  if (name == "kestav") return std::make_unique<KestavSubject>(o, o.kestav);
  for (size_t i = 0; i < o.also.size(); ++i)
    if (name == Options::also_name(i)) return std::make_unique<KestavSubject>(o, o.also[i]);
  if (name == "cat") return std::make_unique<CatSubject>(o);
  if (name == "kestav-tcp") return std::make_unique<KestavNetSubject>(o, testing::Accepter::Raw);
  if (name == "kestav-rfc2217") return std::make_unique<KestavNetSubject>(o, testing::Accepter::Rfc2217);
  if (name == "kestav-agw") return std::make_unique<KestavAgwSubject>(o);
  if (name == "picocom")
    // C-a C-x: leave.
    return std::make_unique<OtherSubject>(std::vector<std::string>{"-b", "115200", "--noreset", "@DEV"},
                                          "picocom", "\x01\x18", o);
  if (name == "minicom")
    // -o: no modem initialisation; C-a q then Enter: leave without reset.
    return std::make_unique<OtherSubject>(std::vector<std::string>{"-o", "-b", "115200", "-D", "@DEV"},
                                          "minicom", std::string("\x01q\r"), o);
  throw std::invalid_argument("unknown program " + name);
}

// ---------------------------------------------------------------- measuring

struct IdleResult {
  double seconds = 0;
  double cpu_seconds = 0;
  long wakeups = 0;
  uint64_t output_bytes = 0;
  long hwm_kib = 0;
};

IdleResult measure_idle(Subject& s, double seconds) {
  TermChild& t = s.term();
  const uint64_t out0 = t.output_bytes();
  const ProcStats a = proc_stats(t.pid());
  const auto t0 = Clock::now();
  pump_until(
      &t, &s.serial(), [] { return false; }, milliseconds(static_cast<long>(seconds * 1000)));
  const ProcStats b = proc_stats(t.pid());
  IdleResult r;
  r.seconds = seconds_between(t0, Clock::now());
  r.cpu_seconds = b.cpu_seconds - a.cpu_seconds;
  r.wakeups = b.voluntary_switches - a.voluntary_switches;
  r.output_bytes = t.output_bytes() - out0;
  r.hwm_kib = b.hwm_kib;
  return r;
}

struct RunResult {
  bool ok = false;
  std::string why;
  double mib = 0;
  double seconds = 0;
  double read_seconds = 0;  // until its reads had returned every byte (a local pty only; else 0)
  double cpu_seconds = 0;
  double server_cpu_seconds = 0;  // ser2net's, for the network ports
  uint64_t output_bytes = 0;
  long long read_calls = 0;  // the program's read calls, of every descriptor
  long wakeups = 0;          // its voluntary context switches
};

RunResult receive_run(Subject& s, const std::string& lines, const std::string& marker) {
  TermChild& t = s.term();
  SerialPty& serial = s.serial();
  const std::string data = lines + marker + "\r\n";
  MarkerScan scan(marker);
  std::optional<Clock::time_point> seen;
  t.set_sink([&](std::string_view c) {
    if (!seen && scan.feed(c)) seen = Clock::now();
  });
  const uint64_t out0 = t.output_bytes();
  const ProcStats a = proc_stats(t.pid());
  const double server0 = s.server_pid() > 0 ? proc_stats(s.server_pid()).cpu_seconds : 0;
  const auto t0 = Clock::now();
  const auto deadline = t0 + std::chrono::seconds(600);
  size_t written = 0;
  RunResult r;
  r.mib = static_cast<double>(data.size()) / (1 << 20);
  const bool by_reads = s.shows_nothing();
  // When the program's reads have returned every byte written (on a local
  // pty, where its reads are of the serial port alone): looked at every
  // millisecond once everything is written.
  std::optional<Clock::time_point> all_read;
  const bool reads_known = s.server_pid() <= 0;
  while (!seen) {
    if (written < data.size())
      written += write_some(serial.master(), std::string_view(data).substr(written, 1 << 16));
    t.pump();
    serial.pump();
    if (reads_known && !all_read && written == data.size() &&
        bytes_read_by(t.pid()) - a.read_bytes >= static_cast<long long>(data.size()))
      all_read = Clock::now();
    if (by_reads && all_read) seen = all_read;
    if (seen) break;
    if (!t.running() || t.eof()) {
      r.why = "the program ended during the run";
      break;
    }
    if (Clock::now() > deadline) {
      r.why = "no marker within 600 s";
      break;
    }
    pollfd fds[2] = {{t.master(), POLLIN, 0},
                     {serial.master(), static_cast<short>(written < data.size() ? POLLOUT : 0), 0}};
    ::poll(fds, 2, reads_known && !all_read && written == data.size() ? 1 : 20);
  }
  const ProcStats b = proc_stats(t.pid());
  if (s.server_pid() > 0) r.server_cpu_seconds = proc_stats(s.server_pid()).cpu_seconds - server0;
  t.set_sink({});
  if (!seen) return r;
  if (written != data.size()) {
    r.why = "the marker showed before everything was written";
    return r;
  }
  r.ok = true;
  r.seconds = seconds_between(t0, *seen);
  if (all_read) r.read_seconds = seconds_between(t0, *all_read);
  r.cpu_seconds = b.cpu_seconds - a.cpu_seconds;
  r.output_bytes = t.output_bytes() - out0;
  r.read_calls = b.read_calls - a.read_calls;
  r.wakeups = b.voluntary_switches - a.voluntary_switches;
  if (const size_t left = serial.input_queued(); left != 0) {
    r.ok = false;
    r.why = std::to_string(left) + " bytes still queued after the marker showed";
  }
  return r;
}

// Lines typed while text pours in: the time from the first key of a line to
// the whole line (ended by CR) reaching the serial side. The lines are sent
// into the flood one after another, each once the last has arrived and
// 100 ms have passed; the flood goes on until the last has arrived, then the
// marker ends it.
struct TypingResult {
  bool ok = false;
  std::string why;
  std::vector<double> latencies_ms;
};

TypingResult typing_run(Subject& s, const std::string& lines, const std::string& marker, int count) {
  TermChild& t = s.term();
  SerialPty& serial = s.serial();
  MarkerScan scan(marker);
  t.set_sink([&](std::string_view c) { scan.feed(c); });
  serial.clear_received();
  TypingResult r;
  std::string_view data = lines;
  size_t pos = 0;
  bool flooding = true;
  const std::string tail = marker + "\r\n";
  size_t tail_pos = 0;
  int typed = 0;
  bool waiting = false;  // a typed line is on its way
  Clock::time_point sent_at{};
  auto next_key_time = Clock::now() + milliseconds(100);
  const auto deadline = Clock::now() + std::chrono::seconds(300);
  while (!scan.found()) {
    if (flooding) {
      pos += write_some(serial.master(), data.substr(pos, 1 << 16));
      if (pos == data.size()) pos = 0;
    } else if (tail_pos < tail.size()) {
      tail_pos += write_some(serial.master(), std::string_view(tail).substr(tail_pos));
    }
    t.pump();
    serial.pump();
    const std::string line = "ping" + std::to_string(typed) + "\r";
    if (waiting && serial.received().find(line) != std::string::npos) {
      r.latencies_ms.push_back(1000 * seconds_between(sent_at, Clock::now()));
      waiting = false;
      ++typed;
      serial.clear_received();
      next_key_time = Clock::now() + milliseconds(100);
      if (typed == count) flooding = false;
    }
    if (!waiting && typed < count && Clock::now() >= next_key_time) {
      waiting = true;
      sent_at = Clock::now();
      t.send(line);
    }
    if (!t.running() || t.eof()) {
      r.why = "the program ended";
      break;
    }
    if (Clock::now() > deadline) {
      r.why = typed < count ? "typed line " + std::to_string(typed) + " did not arrive within 300 s"
                            : "no marker within 300 s";
      break;
    }
    const bool to_write = flooding || tail_pos < tail.size();
    pollfd fds[2] = {{t.master(), POLLIN, 0},
                     {serial.master(), static_cast<short>(POLLIN | (to_write ? POLLOUT : 0)), 0}};
    ::poll(fds, 2, 5);
  }
  t.set_sink({});
  r.ok = scan.found() && typed == count;
  return r;
}

// Lines typed on a quiet link: "quietN" typed, a pause, then Enter; the time
// from Enter to the line at the far side (Subject::line_arrived).
TypingResult quiet_typing_run(Subject& s, int count) {
  TermChild& t = s.term();
  TypingResult r;
  s.serial().clear_received();
  s.line_arrived("");  // forget what came before
  for (int i = 0; i < count; ++i) {
    const std::string word = "quiet" + std::to_string(i);
    t.send(word);
    wait_quiet(t, &s.serial(), milliseconds(100), milliseconds(10000));
    const auto enter = Clock::now();
    t.send("\r");
    std::optional<Clock::time_point> at;
    if (!pump_until(
            &t, &s.serial(), [&] { return (at = s.line_arrived(word + "\r")).has_value(); },
            milliseconds(10000))) {
      r.why = "typed line " + std::to_string(i) + " did not arrive within 10 s";
      return r;
    }
    r.latencies_ms.push_back(1000 * seconds_between(enter, *at));
    s.serial().clear_received();
  }
  r.ok = true;
  return r;
}

// The peak memory of a process that starts and ends ncursesw and nothing
// else: this program with --bare-curses, in a terminal like the others.
long bare_curses_hwm(const Options& o, const char* self) {
  TermChild t(SpawnOptions{self, "--bare-curses"}.size(o.rows, o.cols));
  MarkerScan scan("BARE#CURSES#ENDED");
  t.set_sink([&](std::string_view c) { scan.feed(c); });
  if (!pump_until(
          &t, nullptr, [&] { return scan.found(); }, milliseconds(10000)))
    throw std::runtime_error("the bare curses program did not report");
  const long hwm = proc_stats(t.pid()).hwm_kib;
  t.send("x");
  pump_until(
      &t, nullptr, [&] { return !t.running(); }, milliseconds(5000));
  return hwm;
}

int bare_curses_main() {
  std::setlocale(LC_CTYPE, "");
  initscr();
  endwin();
  std::fputs("BARE#CURSES#ENDED\n", stdout);
  std::fflush(stdout);
  char c;
  while (::read(STDIN_FILENO, &c, 1) < 0 && errno == EINTR) {
  }
  return 0;
}

// ---------------------------------------------------------------- report

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return 0;
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double mib_of(long kib) {
  return static_cast<double>(kib) / 1024;
}

struct Row {
  std::string name;
  std::vector<RunResult> runs;
  IdleResult idle;
  TypingResult typing, quiet_typing;
  long hwm_after_kib = 0;
  std::string note;
};

void print_report(const std::vector<Row>& rows, long bare_kib, const Options& o) {
  std::printf("\nReceived text: %.1f MiB of printable lines (CR LF) per run, %d runs, median\n", o.mib,
              o.runs);
  std::printf("%-15s %9s %9s %9s %10s %11s %12s %9s %10s %13s\n", "program", "seconds", "MiB/s", "all read",
              "CPU-s", "CPU-s/MiB", "term-out KiB", "reads/MiB", "wakes/MiB", "server CPU-s");
  std::map<std::string, double> cpu_per_mib, mib_per_s;
  for (const Row& r : rows) {
    std::vector<double> secs, read_secs, cpus, outs, servers, reads, wakes;
    double mib = 0;
    for (const RunResult& x : r.runs) {
      if (!x.ok) continue;
      secs.push_back(x.seconds);
      read_secs.push_back(x.read_seconds);
      cpus.push_back(x.cpu_seconds);
      servers.push_back(x.server_cpu_seconds);
      outs.push_back(static_cast<double>(x.output_bytes) / 1024);
      reads.push_back(static_cast<double>(x.read_calls) / x.mib);
      wakes.push_back(static_cast<double>(x.wakeups) / x.mib);
      mib = x.mib;
    }
    if (secs.empty()) {
      std::printf("%-15s  no valid run%s%s\n", r.name.c_str(), r.note.empty() ? "" : ": ", r.note.c_str());
      continue;
    }
    const double s = median(secs), c = median(cpus);
    std::printf("%-15s %9.3f %9.2f %9.3f %10.3f %11.4f %12.0f %9.0f %10.0f", r.name.c_str(), s, mib / s,
                median(read_secs), c, c / mib, median(outs), median(reads), median(wakes));
    if (median(servers) > 0)
      std::printf(" %13.3f\n", median(servers));
    else
      std::printf("\n");
    cpu_per_mib[r.name] = c / mib;
    mib_per_s[r.name] = mib / s;
  }
  // The network ports next to the local pty, and kestav next to picocom.
  for (const char* net : {"kestav-tcp", "kestav-rfc2217", "kestav-agw"}) {
    if (!cpu_per_mib.count(net) || !cpu_per_mib.count("kestav")) continue;
    std::printf("%s: %.2f times the CPU per MiB of the local pty\n", net,
                cpu_per_mib[net] / cpu_per_mib["kestav"]);
  }
  // kestav's rate over an anchor's, of the medians and run by run (the
  // programs take turns, so run i of each met the same load).
  auto row_named = [&](const std::string& n) -> const Row* {
    for (const Row& r : rows)
      if (r.name == n) return &r;
    return nullptr;
  };
  for (const char* anchor : {"cat", "picocom"}) {
    const Row* a = row_named(anchor);
    if (!a || !mib_per_s.count(anchor)) continue;
    for (const Row& k : rows) {
      if (k.name.rfind("kestav", 0) != 0 || !mib_per_s.count(k.name)) continue;
      std::vector<double> ratios;
      for (size_t i = 0; i < std::min(k.runs.size(), a->runs.size()); ++i)
        if (k.runs[i].ok && a->runs[i].ok) ratios.push_back(a->runs[i].seconds / k.runs[i].seconds);
      std::printf("%s: %.2f times %s's received text per second", k.name.c_str(),
                  mib_per_s[k.name] / mib_per_s[anchor], anchor);
      if (!ratios.empty())
        std::printf(" (run by run: median %.2f, %.2f-%.2f)", median(ratios),
                    *std::min_element(ratios.begin(), ratios.end()),
                    *std::max_element(ratios.begin(), ratios.end()));
      std::printf("\n");
    }
  }
  if (o.idle_seconds > 0) {
    std::printf("\nIdle: %.0f s after start-up\n", o.idle_seconds);
    std::printf("%-15s %10s %8s %10s %12s\n", "program", "CPU-s", "CPU %", "wake-ups", "term-out B");
  }
  for (const Row& r : rows) {
    if (r.idle.seconds <= 0) continue;
    std::printf("%-15s %10.5f %8.4f %10ld %12llu\n", r.name.c_str(), r.idle.cpu_seconds,
                100.0 * r.idle.cpu_seconds / r.idle.seconds, r.idle.wakeups,
                static_cast<unsigned long long>(r.idle.output_bytes));
  }
  if (o.typed > 0) {
    std::printf(
        "\nTyped lines while text pours in: %d lines, first key to the line's CR on the serial side\n",
        o.typed);
    std::printf("%-15s %10s %10s %10s\n", "program", "median ms", "min ms", "max ms");
    for (const Row& r : rows) {
      if (!r.typing.ok) {
        if (!r.typing.why.empty()) std::printf("%-15s  failed: %s\n", r.name.c_str(), r.typing.why.c_str());
        continue;
      }
      const auto& v = r.typing.latencies_ms;
      std::printf("%-15s %10.1f %10.1f %10.1f\n", r.name.c_str(), median(v),
                  *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()));
    }
  }
  if (o.typed > 0) {
    std::printf(
        "\nTyped lines on a quiet link: %d lines, Enter to the line at the far side\n"
        "(the serial side; for kestav-agw the AGW frame where Dire Wolf reads it)\n",
        o.typed);
    std::printf("%-15s %10s %10s %10s\n", "program", "median ms", "min ms", "max ms");
    for (const Row& r : rows) {
      if (!r.quiet_typing.ok) {
        if (!r.quiet_typing.why.empty())
          std::printf("%-15s  failed: %s\n", r.name.c_str(), r.quiet_typing.why.c_str());
        continue;
      }
      const auto& v = r.quiet_typing.latencies_ms;
      std::printf("%-15s %10.3f %10.3f %10.3f\n", r.name.c_str(), median(v),
                  *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()));
    }
  }
  std::printf("\nPeak memory (VmHWM)\n");
  std::printf("%-15s %12s %14s\n", "program", "idle MiB", "after runs MiB");
  for (const Row& r : rows) {
    if (r.idle.hwm_kib <= 0) continue;
    std::printf("%-15s %12.2f %14.2f\n", r.name.c_str(), mib_of(r.idle.hwm_kib), mib_of(r.hwm_after_kib));
  }
  if (bare_kib > 0) std::printf("%-15s %12.2f\n", "bare curses", mib_of(bare_kib));
  std::fflush(stdout);
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw std::invalid_argument(a + " needs a value");
      return argv[++i];
    };
    if (a == "--mib") {
      o.mib = std::stod(value());
    } else if (a == "--runs") {
      o.runs = std::stoi(value());
    } else if (a == "--typed") {
      o.typed = std::stoi(value());
    } else if (a == "--idle") {
      o.idle_seconds = std::stod(value());
    } else if (a == "--only") {
      std::stringstream ss(value());
      std::string n;
      while (std::getline(ss, n, ',')) o.only.push_back(n);
    } else if (a == "--kestav") {
      o.kestav = value();
    } else if (a == "--also") {
      o.also.push_back(value());
    } else if (a == "--rows") {
      o.rows = std::stoi(value());
    } else if (a == "--cols") {
      o.cols = std::stoi(value());
    } else {
      throw std::invalid_argument("unknown option " + a);
    }
  }
  if (o.rows < 25 || o.cols < 80) throw std::invalid_argument("kestav needs at least 80x25");
  return o;
}

int run(int argc, char** argv) {
  const Options o = parse(argc, argv);
  const std::string lines = make_lines(static_cast<size_t>(o.mib * (1 << 20)));
  struct Entry {
    Row row;
    std::unique_ptr<Subject> s;
    bool is_kestav;
    std::string last_marker;
  };
  std::vector<Entry> entries;
  std::vector<std::string> names{"kestav"};
  for (size_t i = 0; i < o.also.size(); ++i) names.push_back(Options::also_name(i));
  for (const char* n : {"kestav-tcp", "kestav-rfc2217", "kestav-agw", "cat", "picocom", "minicom"})
    names.push_back(n);
  for (const std::string& name : names) {
    if (!o.wants(name)) continue;
    Entry e;
    e.row.name = name;
    e.is_kestav = name.rfind("kestav", 0) == 0;
    if (!e.is_kestav && !on_path(name)) {
      std::fprintf(stderr, "%s: not installed, skipped\n", name.c_str());
      continue;
    }
    std::fprintf(stderr, "%s: starting\n", name.c_str());
    e.s = start_subject(name, o);
    if (o.idle_seconds > 0) {
      e.row.idle = measure_idle(*e.s, o.idle_seconds);
      std::fprintf(stderr, "%s: idle %.1f s, %.5f CPU-s, %ld wake-ups\n", name.c_str(), e.row.idle.seconds,
                   e.row.idle.cpu_seconds, e.row.idle.wakeups);
    } else {
      e.row.idle.hwm_kib = proc_stats(e.s->term().pid()).hwm_kib;
    }
    if (o.typed > 0 && !e.s->shows_nothing()) {
      e.row.quiet_typing = quiet_typing_run(*e.s, o.typed);
      if (e.row.quiet_typing.ok)
        std::fprintf(stderr, "%s: %d typed lines on a quiet link, median %.3f ms\n", name.c_str(), o.typed,
                     median(e.row.quiet_typing.latencies_ms));
      else
        std::fprintf(stderr, "%s: quiet typing failed: %s\n", name.c_str(), e.row.quiet_typing.why.c_str());
      e.row.typing = typing_run(*e.s, lines, "KESTAV#BENCH#TYPED#Z", o.typed);
      if (e.row.typing.ok)
        std::fprintf(stderr, "%s: %d typed lines, median %.1f ms\n", name.c_str(), o.typed,
                     median(e.row.typing.latencies_ms));
      else
        std::fprintf(stderr, "%s: typing run failed: %s\n", name.c_str(), e.row.typing.why.c_str());
      wait_quiet(e.s->term(), &e.s->serial(), milliseconds(300), milliseconds(30000));
    }
    entries.push_back(std::move(e));
  }
  // The programs take turns, run by run, so that the machine's load
  // changes touch them all alike.
  for (int i = 0; i < o.runs; ++i) {
    for (Entry& e : entries) {
      if (!e.s->term().running()) continue;
      e.last_marker = marker_for(i);
      RunResult r = receive_run(*e.s, lines, e.last_marker);
      if (r.ok)
        std::fprintf(
            stderr,
            "%s: run %d: %.3f s, %.2f MiB/s, all read at %.3f s, %.3f CPU-s, %lld reads, %ld wake-ups "
            "(server %.3f)\n",
            e.row.name.c_str(), i + 1, r.seconds, r.mib / r.seconds, r.read_seconds, r.cpu_seconds,
            r.read_calls, r.wakeups, r.server_cpu_seconds);
      else
        std::fprintf(stderr, "%s: run %d failed: %s\n", e.row.name.c_str(), i + 1, r.why.c_str());
      e.row.runs.push_back(r);
      // Let the program finish drawing before the next run starts.
      if (e.s->term().running())
        wait_quiet(e.s->term(), &e.s->serial(), milliseconds(300), milliseconds(30000));
    }
  }
  std::vector<Row> rows;
  for (Entry& e : entries) {
    e.row.hwm_after_kib = proc_stats(e.s->term().pid()).hwm_kib;
    const std::string left = e.s->stop();
    // kestav leaves its screen's text behind: the last lines received and
    // the marker must be there in order, or something was lost.
    if (e.is_kestav && left.find(last_lines_as_shown(lines, 6) + e.last_marker) == std::string::npos) {
      e.row.note = "the last lines and the marker were not on kestav's screen at the end";
      for (auto& r : e.row.runs) r.ok = false;
    }
    rows.push_back(std::move(e.row));
  }
  long bare = 0;
  if (o.wants("bare") || o.only.empty())
    bare = bare_curses_hwm(o, std::filesystem::read_symlink("/proc/self/exe").c_str());
  std::fflush(stderr);
  print_report(rows, bare, o);
  return 0;
}

}  // namespace
}  // namespace kestav::bench

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--bare-curses") return kestav::bench::bare_curses_main();
  try {
    return kestav::bench::run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "receive_bench: %s\n", e.what());
    return 1;
  }
}
