// SPDX-License-Identifier: GPL-3.0-or-later
// The agw: port, and the TNC interpreter in it, driven by arbitrary events
// on a virtual clock: bytes kestav writes, frames "Dire Wolf" sends (any
// kind, any calls, any data, answers to its questions among them) and time
// passing. After every event: the 'm' sent so far leave Dire Wolf's
// monitoring on exactly while no link is up; no 'D'
// frame is empty or longer than PACLEN allows (256); the port's own
// deadline is never already past; and what it sends is whole AGW frames.
#include <cstdint>
#include <memory>
#include <string>

#include "agw/agw_port.h"
#include "fuzz/fuzz_input.h"
#include "platform/kerror.h"
#include "support/fake_link.h"

namespace kestav::fuzz {
namespace {

namespace agw = tnc::agw;

class FuzzClock : public Clock {
 public:
  Nanos monotonic() override { return now; }
  LocalTime local_now() override { return LocalTime{2026, 12, 25, 12, 0, 0, 0}; }
  Nanos now = kSecond;
};

using FuzzLink = testing::FakeLink;

const char kKinds[] = "RXCdDUYyGgHKTIS?";
const char* const kCalls[] = {"G0DEMO", "MBOX", "N0CCC", "", "ABCDEFGHI"};

std::string pick_call(Input& in) {
  return kCalls[in.byte() % (sizeof kCalls / sizeof *kCalls)];
}

// A frame from "Dire Wolf": mostly well-formed answers, some anything.
agw::Frame server_frame(Input& in) {
  agw::Frame f;
  f.kind = kKinds[in.byte() % (sizeof kKinds - 1)];
  f.call_from = pick_call(in);
  f.call_to = pick_call(in);
  switch (in.byte() % 4) {
    case 0:
      f.data = f.kind == 'C'   ? "*** CONNECTED With Station " + f.call_from + "\r"
               : f.kind == 'd' ? "*** DISCONNECTED RETRYOUT With " + f.call_from + "\r"
                               : std::string(1, '\x01');
      f.data.push_back('\0');
      break;
    case 1: {
      const uint32_t n = in.byte() % 12;
      for (int i = 0; i < 4; ++i) f.data += static_cast<char>((n >> (8 * i)) & 0xFF);
      break;
    }
    case 2:
      f.data = " 1:Fm " + f.call_from + " To " + f.call_to +
               " <UI pid=F0 Len=" + std::to_string(in.byte() % 40) + " >[12:00:00]\r" + in.counted() + "\r\r";
      f.data.push_back('\0');
      break;
    default:
      f.data = in.counted();
  }
  return f;
}

}  // namespace
}  // namespace kestav::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kestav;
  using namespace kestav::fuzz;
  Input in(data, size);
  FuzzClock clock;
  auto owned = std::make_unique<FuzzLink>();
  FuzzLink* link = owned.get();
  link->pending = agw::encode(agw::Frame{0, 'R', 0, "", "", std::string(8, '\0')});
  std::unique_ptr<AgwPort> port;
  try {
    port = std::make_unique<AgwPort>(
        std::move(owned), clock, [&](Nanos) { return !link->pending.empty(); },
        AgwPortOptions{"COM1 = agw:localhost:8000", {}});
  } catch (const KError&) {
    FUZZ_CHECK(false, "the opening failed with an answer waiting");
  }
  agw::Decoder sent;
  int toggles = 0;
  for (int step = 0; step < 400 && !in.empty(); ++step) {
    try {
      switch (in.byte() % 4) {
        case 0: {  // kestav writes
          const std::string bytes = in.counted();
          port->write(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
          break;
        }
        case 1: {  // a typed command line, from words the interpreter knows
          static const char* const kLines[] = {"MYCALL G0DEMO",
                                               "C MBOX",
                                               "C MBOX VIA N0CCC,WIDE2-2",
                                               "D",
                                               "CONV",
                                               "TRANS",
                                               "PACLEN 0",
                                               "PACLEN 10",
                                               "MAXFRAME 1",
                                               "M OFF",
                                               "MHEARD",
                                               "\x03"};
          const std::string line = std::string(kLines[in.byte() % 12]) + "\r";
          port->write(reinterpret_cast<const uint8_t*>(line.data()), line.size());
          break;
        }
        case 2:  // Dire Wolf sends
          link->pending += agw::encode(server_frame(in));
          port->fill();
          break;
        default:  // time passes, to the port's deadline or by a step
          if (in.byte() & 1) {
            if (std::optional<Nanos> d = port->next_deadline()) clock.now = std::max(clock.now, *d);
          } else {
            clock.now += static_cast<Nanos>(in.u16()) * 1'000'000;
          }
          port->fill();
      }
    } catch (const KError&) {
      return 0;  // a broken stream: the port is lost, nothing more to see
    }
    std::string out(port->queued(), '\0');
    port->read(reinterpret_cast<uint8_t*>(out.data()), out.size());
    sent.feed(link->written);
    link->written.clear();
    while (std::optional<agw::Frame> f = sent.next()) {
      if (f->kind == 'm') ++toggles;
      if (f->kind == 'D') {
        FUZZ_CHECK(f->data.size() <= 256 && !f->data.empty(), "a 'D' frame of %zu bytes", f->data.size());
      }
    }
    FUZZ_CHECK(!sent.broken() && sent.buffered() == 0, "the port sent part of a frame");
    FUZZ_CHECK((toggles % 2 == 1) == !port->interpreter().connected(), "'m' sent %d times, %s", toggles,
               port->interpreter().connected() ? "connected" : "not connected");
    if (std::optional<Nanos> d = port->next_deadline())
      FUZZ_CHECK(*d > clock.now, "a deadline already past: %lld <= %lld", static_cast<long long>(*d),
                 static_cast<long long>(clock.now));
  }
  return 0;
}
