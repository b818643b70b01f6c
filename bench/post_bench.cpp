// SPDX-License-Identifier: GPL-3.0-or-later
// Posting speed: a file of N MiB (lines ended by CR LF) posted to a TNC that
// never says XOFF, measured on the serial side of a pseudo-terminal.
// Posting goes at the pace of the line of KESTAV.INI (--speed, 10 bits a
// byte at 8N1), so the figure to look at is the share of the line's rate
// it reaches and the CPU it costs meanwhile.
//
// binary   the real kestav in a pty as its terminal (80x25), COM1 the slave
//          of a second pty whose master this program reads as fast as it
//          can. POST and the file name are typed into the terminal. The time
//          runs from the first byte of the file to its last reaching the
//          serial side; kestav's CPU time (/proc/<pid>/schedstat) and the
//          bytes it wrote to its terminal are taken over the same span.
// null     the same posting in this process: the real platform (POSIX
//          serial port on a pty, POSIX waits) with a console that draws
//          nothing, so the difference to "binary" is what the terminal
//          costs. A thread reads the serial side; CPU time is this process's
//          (the reader thread included).
// xoff     with the binary: after a quarter of the file the bench sends
//          XOFF and counts what still arrives in the next second, then
//          sends XON.
//
// Usage: post_bench [--mib N] [--speed BPS] [--runs N] [--only binary,null,xoff] [--kestav PATH]
#include <sys/resource.h>

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <random>
#include <thread>

#include "bench/bench_pty.h"
#include "commands/posting.h"
#include "core/app.h"
#include "core/flow_control.h"
#include "core/windows.h"
#include "platform/posix_platform.h"
#include "platform/services.h"
#include "program/main_loop.h"
#include "program/screen_frame.h"

namespace kestav::bench {
namespace {

const std::string kSetUp =
    "\x03"
    "FLOW ON\rXOFF $13\rXON  $11\rCONV\r";

struct Options {
  double mib = 0.125;
  long speed = 115200;  // bit/s of KESTAV.INI's line
  int runs = 3;
  std::vector<std::string> only;
  std::string kestav = KESTAV_BIN;
  bool wants(const std::string& name) const {
    return only.empty() || std::find(only.begin(), only.end(), name) != only.end();
  }
};

std::string make_file(size_t bytes) {
  std::string out;
  out.reserve(bytes + 128);
  std::mt19937 rng(20261223);
  std::uniform_int_distribution<int> len(8, 79);
  std::uniform_int_distribution<int> pick('a', 'z');
  while (out.size() < bytes) {
    const int n = len(rng);
    for (int i = 0; i < n; ++i) out += static_cast<char>(pick(rng));
    out += "\r\n";
  }
  out.resize(bytes);
  return out;
}

std::string without_lf(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s)
    if (c != '\n') out += c;
  return out;
}

struct Result {
  bool ok = false;
  std::string why;
  double seconds = 0;
  double cpu_seconds = 0;
  uint64_t terminal_bytes = 0;
  long presents = -1;
  std::optional<size_t> after_xoff;  // the xoff run
};

double process_cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// ---------------------------------------------------------------- binary

Result binary_run(const Options& o, const std::string& file, bool xoff) {
  KestavSession session(o.kestav, kestav_ini(std::to_string(o.speed)));
  session.dir().write("POST.TXT", file);
  session.start();
  TermChild& t = session.term();
  SerialPty& serial = session.serial();
  serial.clear_received();
  const std::string expected = kSetUp + without_lf(file);
  t.send("POST\rPOST.TXT\r");
  Result r;
  if (!pump_until(
          &t, &serial, [&] { return serial.received().size() > kSetUp.size(); }, milliseconds(20000))) {
    r.why = "no file byte arrived";
    return r;
  }
  const auto t0 = Clock::now();
  const ProcStats a = proc_stats(t.pid());
  const uint64_t out0 = t.output_bytes();
  const auto deadline = t0 + std::chrono::seconds(600);
  bool held = false;
  while (serial.received().size() < expected.size()) {
    t.pump();
    serial.pump();
    if (xoff && !held && serial.received().size() >= kSetUp.size() + file.size() / 4) {
      held = true;
      write_all(serial.master(), "\x13");
      const size_t at = serial.received().size();
      pump_until(
          &t, nullptr, [] { return false; }, milliseconds(1000));
      serial.pump();
      r.after_xoff = serial.received().size() - at;
      write_all(serial.master(), "\x11");
    }
    if (!t.running()) {
      r.why = "kestav ended";
      return r;
    }
    if (Clock::now() > deadline) {
      r.why = "not finished within 600 s";
      return r;
    }
    pollfd fds[2] = {{t.master(), POLLIN, 0}, {serial.master(), POLLIN, 0}};
    ::poll(fds, 2, 20);
  }
  const auto t1 = Clock::now();
  const ProcStats b = proc_stats(t.pid());
  r.seconds = seconds_between(t0, t1);
  r.cpu_seconds = b.cpu_seconds - a.cpu_seconds;
  r.terminal_bytes = t.output_bytes() - out0;
  if (serial.received() != expected) {
    r.why = "the serial side received other bytes than the file";
    return r;
  }
  session.stop();
  r.ok = true;
  return r;
}

// ---------------------------------------------------------------- null console

class NullConsole : public Console {
 public:
  explicit NullConsole(const std::string& typed) {
    for (char c : typed) keys_.emplace_back(1, c);
  }
  void present(const Screen&) override { ++presents; }
  void beep() override {}
  void poll_keys(std::vector<std::string>& out) override {
    for (auto& k : keys_) out.push_back(std::move(k));
    keys_.clear();
  }
  bool break_pressed() override { return false; }
  int input_fd() const override { return -1; }
  std::optional<Nanos> key_deadline() const override { return std::nullopt; }
  void suspend(std::span<const std::string_view>) override {}
  void resume() override {}
  long presents = 0;

 private:
  std::vector<std::string> keys_;
};

Result null_run(const Options& o, const std::string& file) {
  TempDir dir;
  dir.write("POST.TXT", file);
  const auto old = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  SerialPty serial;
  const std::string expected = kSetUp + without_lf(file);

  std::atomic<bool> stop{false};
  std::atomic<size_t> received{0};
  std::optional<Clock::time_point> first, last;
  // Only this thread touches the serial side until it is joined.
  std::thread reader([&] {
    while (!stop && serial.received().size() < expected.size()) {
      serial.pump();
      const size_t n = serial.received().size();
      if (!first && n > kSetUp.size()) first = Clock::now();
      if (n >= expected.size()) last = Clock::now();
      received = n;
      pollfd p{serial.master(), POLLIN, 0};
      ::poll(&p, 1, 20);
    }
  });

  Result r;
  NullConsole console("POST.TXT\r");
  double cpu0 = 0;
  {
    PosixSerialOptions so;
    so.device = serial.device();
    so.lock_dir = "";
    PosixPlatform platform(console, so);
    Services svc(platform);
    App app(svc);
    app.config.line_settings = "COM1:" + std::to_string(o.speed) + ",N,8,1,CS0";
    app.config.descriptor = app.config.line_settings + ",RS,DS0,CS0,CD";
    draw_screen_frame(app);
    svc.serial.open(app.config.descriptor);
    svc.screen.set_colors(14, 1);
    save_tnc_cursor(app);
    select_command_window(app);
    svc.screen.set_colors(7, 1);
    cpu0 = process_cpu_seconds();
    try {
      post_file(app);
      svc.close_all();
    } catch (const std::exception& e) {
      r.why = e.what();
    }
  }
  const auto wait_end = Clock::now() + std::chrono::seconds(30);
  while (received < expected.size() && Clock::now() < wait_end) {
    pollfd none{-1, 0, 0};
    ::poll(&none, 0, 10);
  }
  stop = true;
  reader.join();
  const double cpu1 = process_cpu_seconds();
  std::filesystem::current_path(old);
  if (!r.why.empty()) return r;
  if (serial.received() != expected) {
    r.why = "the serial side received other bytes than the file (" +
            std::to_string(serial.received().size()) + " of " + std::to_string(expected.size()) + ")";
    return r;
  }
  r.ok = true;
  r.seconds = seconds_between(*first, *last);
  r.cpu_seconds = cpu1 - cpu0;  // includes the 2 s set-up pause (idle) and the reader thread
  r.presents = console.presents;
  return r;
}

void report(const std::string& what, const Result& r, double mib, long speed) {
  if (!r.ok) {
    std::cout << what << ": FAILED: " << r.why << "\n";
    return;
  }
  const double bytes_per_second = mib * (1 << 20) / r.seconds;
  std::printf("%-8s %7.3f s  %9.1f B/s  %5.1f %% of the line  cpu %6.3f s", what.c_str(), r.seconds,
              bytes_per_second, 100 * bytes_per_second / (static_cast<double>(speed) / 10), r.cpu_seconds);
  if (r.terminal_bytes) std::printf("  terminal %8.1f KiB", static_cast<double>(r.terminal_bytes) / 1024);
  if (r.presents >= 0) std::printf("  presents %ld", r.presents);
  if (r.after_xoff) std::printf("  bytes after XOFF %zu", *r.after_xoff);
  std::printf("\n");
  std::fflush(stdout);
}

int run(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) throw std::invalid_argument(a + " needs a value");
      return argv[++i];
    };
    if (a == "--mib") {
      o.mib = std::stod(next());
    } else if (a == "--speed") {
      o.speed = std::stol(next());
    } else if (a == "--runs") {
      o.runs = std::stoi(next());
    } else if (a == "--kestav") {
      o.kestav = next();
    } else if (a == "--only") {
      std::stringstream ss(next());
      std::string name;
      while (std::getline(ss, name, ',')) o.only.push_back(name);
    } else {
      std::cerr << "usage: post_bench [--mib N] [--speed BPS] [--runs N] [--only binary,null,xoff] [--kestav "
                   "PATH]\n";
      return 2;
    }
  }
  const std::string file = make_file(static_cast<size_t>(o.mib * (1 << 20)));
  const double mib = static_cast<double>(without_lf(file).size()) / (1 << 20);
  std::printf("posting %.3f MiB file (%.3f MiB on the line after LF removal) at %ld bit/s\n",
              static_cast<double>(file.size()) / (1 << 20), mib, o.speed);
  for (int run_no = 0; run_no < o.runs; ++run_no) {
    if (o.wants("binary")) report("binary", binary_run(o, file, false), mib, o.speed);
    if (o.wants("null")) report("null", null_run(o, file), mib, o.speed);
    if (o.wants("xoff")) report("xoff", binary_run(o, file, true), mib, o.speed);
  }
  return 0;
}

}  // namespace
}  // namespace kestav::bench

int main(int argc, char** argv) {
  try {
    return kestav::bench::run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "post_bench: " << e.what() << "\n";
    return 1;
  }
}
