// YAPP download throughput of kestav through pseudo-terminals.
//
// kestav runs in a pty as its terminal (80x25) with its serial port on a
// second raw pty; this program is the remote YAPP sender on that port's
// master. It types YAPPD and a request line, waits for TRANS, sends SI,
// waits for RR, sends HD, waits for RF and then writes every DT packet and
// EF as fast as the pty takes them (no pauses between them, unlike a real
// sender). The time runs from the first DT byte written to the arrival of
// AF, which kestav sends only after the last data byte has been read and
// shown; the CPU time is kestav's over the same span (schedstat). Then ET,
// AT, and the file kestav wrote is compared with what was sent; a run whose
// file differs does not count.
//
// Usage: yapp_bench [--mib N] [--runs N] [--kestav PATH]
#include <cstdlib>
#include <iostream>

#include "bench/bench_pty.h"
#include "yapp/packets.h"

namespace kestav::bench {
namespace {

struct Options {
  double mib = 1;
  int runs = 3;
  std::string kestav = KESTAV_BIN;
};

struct Result {
  double seconds = 0;
  double cpu_seconds = 0;
  uint64_t terminal_bytes = 0;
};

std::string file_data(size_t n) {
  std::mt19937 rng(20261223);
  std::string d(n, '\0');
  for (char& c : d) c = static_cast<char>(rng() & 0xff);
  return d;
}

bool wait_for(KestavSession& s, const std::string& bytes, size_t from, milliseconds timeout) {
  return pump_until(&s.term(), &s.serial(),
                    [&] { return s.serial().received().find(bytes, from) != std::string::npos; }, timeout);
}

std::optional<Result> one_run(const Options& o, const std::string& data) {
  KestavSession s(o.kestav, kestav_ini("115200"));
  s.start();
  SerialPty& port = s.serial();
  TermChild& term = s.term();
  port.clear_received();
  term.send("YAPPD\r");
  wait_quiet(term, &port, milliseconds(200), milliseconds(10000));
  term.send("GO\r");
  if (!wait_for(s, "TRANS\r", 0, milliseconds(10000))) throw std::runtime_error("no TRANS");
  size_t mark = port.received().size();
  write_all(port.master(), yapp::packet_si(), [&] { term.pump(); });
  if (!wait_for(s, "\x06\x01", mark, milliseconds(10000))) throw std::runtime_error("no RR");
  mark = port.received().size();
  write_all(port.master(), *yapp::packet_hd("BENCH.DAT", static_cast<int64_t>(data.size())), [&] { term.pump(); });
  if (!wait_for(s, "\x06\x02", mark, milliseconds(10000))) throw std::runtime_error("no RF");
  mark = port.received().size();

  std::string stream;
  for (size_t at = 0; at < data.size(); at += yapp::kBlockSize)
    stream += yapp::packet_dt(std::string_view(data).substr(at, yapp::kBlockSize));
  stream += yapp::packet_ef();

  const uint64_t out0 = term.output_bytes();
  const ProcStats a = proc_stats(term.pid());
  const auto t0 = Clock::now();
  write_all(port.master(), stream, [&] {
    term.pump();
    port.pump();
  });
  if (!wait_for(s, "\x06\x03", mark, milliseconds(600000))) throw std::runtime_error("no AF");
  const auto t1 = Clock::now();
  const ProcStats b = proc_stats(term.pid());
  Result r;
  r.seconds = seconds_between(t0, t1);
  r.cpu_seconds = b.cpu_seconds - a.cpu_seconds;
  r.terminal_bytes = term.output_bytes() - out0;

  mark = port.received().size();
  write_all(port.master(), yapp::packet_et(), [&] { term.pump(); });
  if (!wait_for(s, "\x06\x04", mark, milliseconds(10000))) throw std::runtime_error("no AT");
  if (!wait_for(s, "conv\r", mark, milliseconds(20000))) throw std::runtime_error("no conv");
  const std::string got = read_text_file((s.dir().path() / "BENCH.DAT").string());
  s.stop();
  if (got != data) {
    std::cerr << "run discarded: the received file differs (" << got.size() << " of " << data.size()
              << " bytes)\n";
    return std::nullopt;
  }
  return r;
}

int run(const Options& o) {
  const auto size = static_cast<size_t>(o.mib * 1024 * 1024);
  const std::string data = file_data(size);
  std::vector<Result> results;
  for (int i = 0; i < o.runs; ++i) {
    if (auto r = one_run(o, data)) {
      results.push_back(*r);
      std::printf("run %d: %.3f s  %.2f MiB/s  CPU %.3f s (%.0f %%)  terminal output %.1f KiB\n", i + 1, r->seconds,
                  o.mib / r->seconds, r->cpu_seconds, 100 * r->cpu_seconds / r->seconds,
                  static_cast<double>(r->terminal_bytes) / 1024);
    }
  }
  if (results.empty()) return 1;
  std::sort(results.begin(), results.end(), [](const Result& x, const Result& y) { return x.seconds < y.seconds; });
  const Result& m = results[results.size() / 2];
  std::printf("YAPP download, %.2f MiB, median of %zu: %.3f s, %.2f MiB/s, CPU %.3f s, %.0f ns per data byte\n",
              o.mib, results.size(), m.seconds, o.mib / m.seconds, m.cpu_seconds,
              1e9 * m.cpu_seconds / static_cast<double>(size));
  return 0;
}

}  // namespace
}  // namespace kestav::bench

int main(int argc, char** argv) {
  kestav::bench::Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::cerr << a << " needs a value\n";
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--mib")
      o.mib = std::stod(next());
    else if (a == "--runs")
      o.runs = std::stoi(next());
    else if (a == "--kestav")
      o.kestav = next();
    else {
      std::cerr << "usage: yapp_bench [--mib N] [--runs N] [--kestav PATH]\n";
      return 2;
    }
  }
  try {
    return kestav::bench::run(o);
  } catch (const std::exception& e) {
    std::cerr << "yapp_bench: " << e.what() << "\n";
    return 1;
  }
}
