// SPDX-License-Identifier: GPL-3.0-or-later
// The whole program on the test platform: start-up from a fixed
// configuration, then keys, TNC bytes and faults of the port scripted by
// the input on the virtual clock, until the program ends. A program that
// waits with nothing left to come, or still runs some virtual minutes after
// the last scripted event, is sent SIGTERM.
//
// The input's first byte chooses the configuration (bit 0: the LF option,
// bit 1: KPC4) and when the script starts: (byte >> 2) quarter seconds, so
// that the TNC can answer during start-up. The rest is a list of events,
// each at the current script time (which only moves forward):
//   01-7F        that key (a "/" is typed as "_", so that every file the
//                program names stays inside the run's folder)
//   00 s         the extended key CHR 0 + CHR s (00 3B is F1)
//   80-9F ...    the TNC sends the next 1-32 bytes
//   A0 n ...     the TNC sends the next n bytes
//   A1-AF        the TNC sends a YAPP packet or flow-control byte (see below)
//   B0-BF        the script time moves on 50-800 ms
//   C0-CF        ... 1-16 s
//   D0-DF        ... 1-16 min
//   E0 E1 E2     the break key, SIGTERM, SIGHUP
//   E3 k         the one-character key k (any byte: code page glyphs, ...)
//   E4 d         the TNC stops taking bytes, for d quarter seconds (00: until
//                an E5)
//   E5           the TNC takes bytes again
//   E6 d         the port goes away (a USB adapter pulled out) and is back d
//                seconds later (00: never); only the first E6 counts
//   E7-FF        that key
//
// Checked: no crash, undefined behaviour or leak (the sanitizers); the
// cursor inside its viewport whenever the screen is drawn; no wait that
// returns at once again and again without anything arriving (a spin);
// the break key or a signal ends the program before it waits again; no
// report of an error that only a fault of the program can cause (5, 54:
// the error log has none, whatever text the screen shows); a
// program ended by EXIT sent the exit file's line last (or dropped it with
// the rest a stuck TNC had not taken when the port was closed); every descriptor
// the run opened is closed and the port released once it has ended.
#include <dirent.h>

#include <csignal>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "fuzz/app_glue.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/run_folder.h"
#include "fuzz/screen_checks.h"
#include "platform/services.h"
#include "support/sim_platform.h"
#include "yapp/packets.h"

namespace kestav::fuzz {
namespace {

constexpr Nanos kMs = 1'000'000;
constexpr Nanos kGrace = 5 * 60 * kSecond;  // quiet time before the SIGTERM
constexpr long kMaxWaits = 100'000;
constexpr int kMaxIdleWaits = 1000;

// The simulated platform, bounded and watched.
class FuzzPlatform : public sim::SimPlatform {
 public:
  Nanos last_event = 0;
  bool closing = false;                   // the program has ended; what it left open is being closed
  size_t discarded_before_last_send = 0;  // bytes dropped unsent before the last bytes went out

  FuzzPlatform() {
    on_write = [this](sim::SimPlatform&, const std::string&) { discarded_before_last_send = discarded; };
  }

  // The break key (signal 0) or a signal at a time.
  void end_at(Nanos when, int sig) {
    sim::SimPlatform::end_at(when, sig);
    if (!first_end_ || when < *first_end_) first_end_ = when;
  }
  // The peer stops taking bytes at a time, until a time or for good.
  void stop_taking_at(Nanos when, std::optional<Nanos> until) { peer_.push_back({when, true, until}); }
  void take_again_at(Nanos when) { peer_.push_back({when, false, std::nullopt}); }

  void wait(SerialDevice* port, std::optional<Nanos> deadline) override {
    peer_due();
    if (closing) {
      wait_or_stall(port, deadline);
      return;
    }
    ++waits_;
    FUZZ_CHECK(signal == 0 && !break_flag && !(first_end_ && *first_end_ <= t),
               "the program waits again after signal %d or the break key (t = %lld)", signal,
               static_cast<long long>(t));
    if (t > last_event + kGrace || waits_ > kMaxWaits) {
      signal = SIGTERM;  // bounded: the program must end at its next look
      return;
    }
    const Nanos before = t;
    const size_t rx_before = pending_rx(), sent_before = sent.size();
    const long keys_before = keys_delivered_;
    // A change of the peer due before the deadline ends the wait then.
    std::optional<Nanos> until = deadline;
    for (const PeerChange& c : peer_)
      if (c.when > t && (!until || c.when < *until)) until = c.when;
    if (!wait_or_stall(port, until)) {
      signal = SIGTERM;  // nothing more to come: the program must end at its next look
      return;
    }
    if (t == before && pending_rx() == rx_before && sent.size() == sent_before &&
        keys_delivered_ == keys_before) {
      FUZZ_CHECK(++idle_waits_ < kMaxIdleWaits,
                 "%d waits in a row returned at once with nothing new (t = %lld)", idle_waits_,
                 static_cast<long long>(t));
    } else {
      idle_waits_ = 0;
    }
  }

  int pending_signal() override {
    peer_due();
    return sim::SimPlatform::pending_signal();
  }

  void poll_keys(std::vector<std::string>& out) override {
    const size_t n = out.size();
    sim::SimPlatform::poll_keys(out);
    keys_delivered_ += static_cast<long>(out.size() - n);
  }

  void present(const Screen& s) override {
    sim::SimPlatform::present(s);
    check_cursor(s);
    // Every error report goes to the error log as it is printed; the text
    // on the screen could as well be what the TNC sent or a line typed.
    for (const int code : {5, 54})
      FUZZ_CHECK(!error_log().reported(code), "the program reports error %d (t = %lld)", code,
                 static_cast<long long>(t));
  }

 private:
  struct PeerChange {
    Nanos when;
    bool stop;
    std::optional<Nanos> until;
  };

  // The base wait; false when nothing at all is scheduled.
  bool wait_or_stall(SerialDevice* port, std::optional<Nanos> deadline) {
    try {
      sim::SimPlatform::wait(port, deadline);
      return true;
    } catch (const sim::SimStall&) {
      return false;
    }
  }
  // Carries out the peer's changes that are due, in their order.
  void peer_due() {
    while (!peer_.empty() && peer_.front().when <= t) {
      const PeerChange c = peer_.front();
      peer_.pop_front();
      if (c.stop)
        stop_taking(c.until);
      else
        take_again();
    }
  }

  std::optional<Nanos> first_end_;
  std::deque<PeerChange> peer_;  // in time order: the script's time only moves on
  long waits_ = 0;
  int idle_waits_ = 0;
  long keys_delivered_ = 0;
};

std::string yapp_packet(uint8_t op, Input& in) {
  namespace y = yapp;
  switch (op) {
    case 0xa1:
      return y::packet_si();
    case 0xa2: {  // HD: a name and a length from the input
      const std::string name = in.counted();
      const uint32_t length = in.byte() & 1 ? in.u32() : in.u16();
      return y::packet_hd(name, length).value_or(y::packet_hd("X", length).value());
    }
    case 0xa3: {  // DT: n data bytes, 0 standing for a full block of a pattern
      const uint8_t n = in.byte();
      return y::packet_dt(n ? in.bytes(n) : std::string(y::kBlockSize, 'd'));
    }
    case 0xa4:
      return y::packet_ef();
    case 0xa5:
      return y::packet_et();
    case 0xa6:
      return y::packet_rr();
    case 0xa7:
      return y::packet_rf();
    case 0xa8:
      return y::packet_af();
    case 0xa9:
      return y::packet_at();
    case 0xaa:
      return y::packet_cn();
    case 0xab:
      return "\x13";  // XOFF
    case 0xac:
      return "\x11";  // XON
    case 0xad:
      return "cmd:";
    case 0xae:
      return "*** CONNECTED to MBOX\r\n";
    default:
      return "\r\n";
  }
}

void script(FuzzPlatform& w, Input& in, Nanos at) {
  bool unplugged = false;
  while (!in.empty()) {
    const uint8_t op = in.byte();
    if (op == 0) {
      w.key_at(at, key::ext(in.byte()));
    } else if (op < 0x80 || op == 0xe3 || op >= 0xe7) {
      const uint8_t k = op == 0xe3 ? in.byte() : op;
      w.key_at(at, std::string(1, k == '/' ? '_' : static_cast<char>(k)));
    } else if (op < 0xa0) {
      w.tnc_sends_at(at, in.bytes(op - 0x7f));
    } else if (op == 0xa0) {
      w.tnc_sends_at(at, in.counted());
    } else if (op < 0xb0) {
      w.tnc_sends_at(at, yapp_packet(op, in));
    } else if (op < 0xc0) {
      at += (op - 0xaf) * 50 * kMs;
    } else if (op < 0xd0) {
      at += (op - 0xbf) * kSecond;
    } else if (op < 0xe0) {
      at += (op - 0xcf) * 60 * kSecond;
    } else if (op < 0xe3) {
      w.end_at(at, op == 0xe0 ? 0 : op == 0xe1 ? SIGTERM : SIGHUP);
    } else if (op == 0xe4) {
      const uint8_t d = in.byte();
      w.stop_taking_at(at, d ? std::optional<Nanos>(at + d * kSecond / 4) : std::nullopt);
    } else if (op == 0xe5) {
      w.take_again_at(at);
    } else if (!unplugged) {  // E6
      const uint8_t d = in.byte();
      w.unplug_at(at, d ? std::optional<Nanos>(at + d * kSecond) : std::nullopt);
      unplugged = true;
    } else {
      in.byte();
    }
  }
  w.last_event = at;
}

// The run's folder: the configuration, the exit file and two files to send.
void lay_out_folder(uint8_t options) {
  RunFolder& f = RunFolder::get();
  f.reset();
  std::string ini = "COM1\r\n9600\r\nN\r\n8\r\n1\r\n";
  ini += options & 1 ? "LF\r\n" : "CS0\r\n";
  ini += options & 2 ? "KPC4\r\n" : "TINY2\r\n";
  ini +=
      "F1 C MBOX\r\nf1 Connect\r\nF2 CMD^MYCALL G0ABC^K\r\nF3 DOS dir\r\nF4 YAPPD\r\nF5 YAPPU\r\n"
      "F6 POST\r\nF7 SAVE\r\nF8 ??\r\nF9 CLS^DAYTIME\r\nFA DATETIME\r\nFB EXIT\r\nFC ^^\r\n"
      "ECHO OFF\r\n";
  f.write("KESTAV.INI", ini);
  f.write("KESTAV.END", "B\r\n");
  f.write("POSTME.TXT", "first line\r\nsecond line\r\n\x1a");
  std::string upload;
  for (int i = 0; i < 600; ++i) upload += static_cast<char>(i * 7);
  f.write("UP.BIN", upload);
}

int open_descriptors() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (::readdir(d) != nullptr) ++n;
    ::closedir(d);
  }
  return n;
}

}  // namespace
}  // namespace kestav::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kestav::fuzz;
  if (size > 16384) return 0;
  Input in(data, size);
  const uint8_t options = in.byte();
  lay_out_folder(options);
  const int descriptors = open_descriptors();
  {
    FuzzPlatform w;
    script(w, in, (options >> 2) * kestav::kSecond / 4);
    const ProgramRun r = run_whole_program(w, [&w] { w.closing = true; });
    if (r.outcome == ProgramRun::Returned) {
      FUZZ_CHECK(r.status == 0 || r.status == 1, "exit status %d", r.status);
      // A program that ended by EXIT sent the exit file's line last, unless
      // the TNC stopped taking bytes and the close dropped what it had not
      // taken, the line among it.
      const std::string last = options & 1 ? "B\r\n" : "B\r";
      if (r.status == 0 && w.discarded == w.discarded_before_last_send)
        FUZZ_CHECK(w.sent.size() >= last.size() &&
                       w.sent.compare(w.sent.size() - last.size(), last.size(), last) == 0,
                   "EXIT did not send KESTAV.END: %s",
                   hex(w.sent.substr(w.sent.size() > 16 ? w.sent.size() - 16 : 0)).c_str());
    }
    if (r.outcome == ProgramRun::Ended)
      FUZZ_CHECK(r.status == 0 || r.status == w.signal, "ended by signal %d, sent %d", r.status, w.signal);
    FUZZ_CHECK(!w.port_open, "the port is still open after the end");
  }
  FUZZ_CHECK(open_descriptors() == descriptors, "%d descriptors open after the run, %d before",
             open_descriptors(), descriptors);
  return 0;
}
