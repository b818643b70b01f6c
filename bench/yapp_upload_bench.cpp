// SPDX-License-Identifier: GPL-3.0-or-later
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

#include "bench/transfer_bench.h"
#include "yapp/packets.h"

namespace kestav::bench {
namespace {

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

std::optional<TransferResult> one_run(const TransferOptions& o, const std::string& data) {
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
  if (!pump_until(
          &term, &port, [&] { return port.received().size() > data_start; }, milliseconds(10000)))
    throw std::runtime_error("no DT");
  const auto t0 = Clock::now();
  const ProcStats a = proc_stats(term.pid());
  const uint64_t out0 = term.output_bytes();
  if (!pump_until(
          &term, &port, [&] { return port.received().size() >= data_start + stream_size; },
          milliseconds(600000)))
    throw std::runtime_error("the data stopped");
  const auto t1 = Clock::now();
  const ProcStats b = proc_stats(term.pid());
  TransferResult r;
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

}  // namespace
}  // namespace kestav::bench

int main(int argc, char** argv) {
  return kestav::bench::transfer_main(argc, argv, "yapp_upload_bench", "YAPP upload", 20261224,
                                      kestav::bench::one_run);
}
