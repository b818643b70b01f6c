// SPDX-License-Identifier: GPL-3.0-or-later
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

#include "bench/transfer_bench.h"
#include "yapp/packets.h"

namespace kestav::bench {
namespace {

std::optional<TransferResult> one_run(const TransferOptions& o, const std::string& data) {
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
  write_all(port.master(), *yapp::packet_hd("BENCH.DAT", static_cast<int64_t>(data.size())),
            [&] { term.pump(); });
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
  TransferResult r;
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

}  // namespace
}  // namespace kestav::bench

int main(int argc, char** argv) {
  return kestav::bench::transfer_main(argc, argv, "yapp_bench", "YAPP download", 20261223,
                                      kestav::bench::one_run);
}
