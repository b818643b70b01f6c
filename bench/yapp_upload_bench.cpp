// YAPP upload throughput of kestav through pseudo-terminals.
//
// kestav runs in a pty as its terminal (80x25) with its serial port on a
// second raw pty; this program is the TNC and the remote YAPP receiver on
// that port's master, reading as fast as kestav writes. It types YAPPU and
// the name of a file in kestav's directory, waits for the TNC set-up and
// SI (kestav pauses 10 s before it), answers RR, takes HD and answers RF,
// then reads the DT packets. The time runs from the arrival of the first
// DT byte (2 s after HD) to that of the last data byte; the CPU time is
// kestav's over the same span (schedstat). kestav updates its panel's byte
// counter after every data byte and draws its screen on its own schedule
// meanwhile. Then EF is answered AF, ET answered AT, and the reassembled
// data compared with the file; a run whose data differ does not count.
//
// Usage: yapp_upload_bench [--mib N] [--runs N] [--kestav PATH]
#include <cstdlib>
#include <fstream>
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
  std::mt19937 rng(20261224);
  std::string d(n, '\0');
  for (char& c : d) c = static_cast<char>(rng() & 0xff);
  return d;
}

bool wait_for(KestavSession& s, const std::string& bytes, size_t from, milliseconds timeout) {
  return pump_until(&s.term(), &s.serial(),
                    [&] { return s.serial().received().find(bytes, from) != std::string::npos; }, timeout);
}

// The data bytes of a DT stream; empty when its framing is wrong.
std::string unpack(std::string_view stream) {
  std::string out;
  size_t at = 0;
  while (at < stream.size()) {
    if (stream[at] != yapp::kStx || at + 1 >= stream.size()) return {};
    const size_t n = yapp::dt_length(static_cast<uint8_t>(stream[at + 1]));
    out.append(stream.substr(at + 2, n));
    at += 2 + n;
  }
  return out;
}

std::optional<Result> one_run(const Options& o, const std::string& data) {
  KestavSession s(o.kestav, kestav_ini("115200"));
  {
    std::ofstream f(s.dir().path() / "BENCH.DAT", std::ios::binary);
    f << data;
  }
  s.start();
  SerialPty& port = s.serial();
  TermChild& term = s.term();
  port.clear_received();
  term.send("YAPPU\r");
  wait_quiet(term, &port, milliseconds(200), milliseconds(10000));
  term.send("BENCH.DAT\r");
  if (!wait_for(s, yapp::packet_si(), 0, milliseconds(30000))) throw std::runtime_error("no SI");
  write_all(port.master(), yapp::packet_rr(), [&] { term.pump(); });
  const std::string hd = *yapp::packet_hd("BENCH.DAT", static_cast<int64_t>(data.size()));
  if (!wait_for(s, hd, 0, milliseconds(10000))) throw std::runtime_error("no HD");
  const size_t data_start = port.received().find(hd) + hd.size();
  write_all(port.master(), yapp::packet_rf(), [&] { term.pump(); });

  const size_t blocks = (data.size() + yapp::kBlockSize - 1) / yapp::kBlockSize;
  const size_t stream_size = data.size() + 2 * blocks;
  // The first data byte comes 2 s after HD; the clock starts when it does.
  if (!pump_until(&term, &port, [&] { return port.received().size() > data_start; }, milliseconds(10000)))
    throw std::runtime_error("no DT");
  const auto t0 = Clock::now();
  const ProcStats a = proc_stats(term.pid());
  const uint64_t out0 = term.output_bytes();
  if (!pump_until(&term, &port, [&] { return port.received().size() >= data_start + stream_size; },
                  milliseconds(600000)))
    throw std::runtime_error("the data stopped");
  const auto t1 = Clock::now();
  const ProcStats b = proc_stats(term.pid());
  Result r;
  r.seconds = seconds_between(t0, t1);
  r.cpu_seconds = b.cpu_seconds - a.cpu_seconds;
  r.terminal_bytes = term.output_bytes() - out0;
  const std::string got = unpack(std::string_view(port.received()).substr(data_start, stream_size));

  const size_t mark = data_start + stream_size;
  if (!wait_for(s, yapp::packet_ef(), mark, milliseconds(10000))) throw std::runtime_error("no EF");
  write_all(port.master(), yapp::packet_af(), [&] { term.pump(); });
  if (!wait_for(s, yapp::packet_et(), mark, milliseconds(10000))) throw std::runtime_error("no ET");
  write_all(port.master(), yapp::packet_at(), [&] { term.pump(); });
  if (!wait_for(s, "CONV\r", mark, milliseconds(20000))) throw std::runtime_error("no CONV");
  s.stop();
  if (got != data) {
    std::cerr << "run discarded: the data differ (" << got.size() << " of " << data.size() << " bytes)\n";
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
      std::printf("run %d: %.4f s  %.1f MiB/s  CPU %.4f s (%.0f %%)  terminal output %.1f KiB\n", i + 1, r->seconds,
                  o.mib / r->seconds, r->cpu_seconds, 100 * r->cpu_seconds / r->seconds,
                  static_cast<double>(r->terminal_bytes) / 1024);
    }
  }
  if (results.empty()) return 1;
  std::sort(results.begin(), results.end(), [](const Result& x, const Result& y) { return x.seconds < y.seconds; });
  const Result& m = results[results.size() / 2];
  std::printf("YAPP upload, %.2f MiB, median of %zu: %.4f s, %.1f MiB/s, CPU %.4f s, %.3f us per data byte\n", o.mib,
              results.size(), m.seconds, o.mib / m.seconds, m.cpu_seconds,
              1e6 * m.cpu_seconds / static_cast<double>(size));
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
      std::cerr << "usage: yapp_upload_bench [--mib N] [--runs N] [--kestav PATH]\n";
      return 2;
    }
  }
  try {
    return kestav::bench::run(o);
  } catch (const std::exception& e) {
    std::cerr << "yapp_upload_bench: " << e.what() << "\n";
    return 1;
  }
}
