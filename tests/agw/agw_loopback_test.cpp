// SPDX-License-Identifier: GPL-3.0-or-later
// The agw: port as the program opens it (PosixPlatform with the agw port
// kind), over the loopback, against a small AGW server in the test: Dire
// Wolf absent, Dire Wolf with no room for another client, and a connection
// that works and then breaks.
#include <gtest/gtest.h>

#include <thread>

#include "agw/agw_port.h"
#include "net/tcp_peer.h"
#include "platform/kerror.h"
#include "platform/posix_platform.h"
#include "real/pipe_console.h"
#include "real/pty_fixture.h"

namespace kestav {
namespace {

using testing::ComEnv;
using testing::PipeConsole;
using testing::TcpPeer;
namespace agw = tnc::agw;

// The program's platform with the agw: port kind, and what opening COM1 gave.
struct Opened {
  explicit Opened(const std::string& name, int timeout_ms = 5000)
      : env(1, name), platform(console, options(timeout_ms)) {
    platform.add_port_kind(NetProtocol::Agw, agw_port_kind());
    SerialSettings s;
    s.port = 1;
    try {
      port = platform.open_serial(s);
    } catch (const KError& e) {
      error = e;
    }
  }
  static PosixSerialOptions options(int timeout_ms) {
    PosixSerialOptions o;
    o.connect_timeout_ms = timeout_ms;
    return o;
  }
  ComEnv env;
  PipeConsole console;
  PosixPlatform platform;  // outlives the port, whose clock it is
  std::unique_ptr<SerialDevice> port;
  std::optional<KError> error;
};

// Reads frames from the server's side of the connection until one of kind comes.
std::optional<agw::Frame> next_of_kind(TcpPeer& peer, agw::Decoder& d, char kind) {
  const Nanos end = testing::mono_now() + testing::kPatience;
  while (testing::mono_now() < end) {
    while (std::optional<agw::Frame> f = d.next())
      if (f->kind == kind) return f;
    d.feed(peer.receive(agw::kHeaderSize, 200'000'000));
  }
  return std::nullopt;
}

TEST(AgwLoopback, DireWolfNotRunningIsError68WithTheQuestion) {
  uint16_t port;
  {
    TcpPeer gone;
    port = gone.port();
  }
  const std::string name = "agw:127.0.0.1:" + std::to_string(port);
  Opened o(name);
  ASSERT_TRUE(o.error);
  EXPECT_EQ(o.error->code, err::kDeviceUnavailable);
  EXPECT_EQ(o.error->failed, "cannot connect to COM1 = " + name + ", from KESTAV_COM1");
  EXPECT_NE(o.error->reason.find("refused"), std::string::npos) << o.error->reason;
  EXPECT_NE(o.error->fix.find("Is direwolf running with AGWPORT " + std::to_string(port) + " on 127.0.0.1?"),
            std::string::npos)
      << o.error->fix;
}

TEST(AgwLoopback, AServerThatTakesTheConnectionButNeverAnswersIsError68) {
  TcpPeer full;  // the kernel completes the connect; nobody reads it, as Dire Wolf with 3 clients
  Opened o(full.name("agw"), 300);
  ASSERT_TRUE(o.error);
  EXPECT_EQ(o.error->code, err::kDeviceUnavailable);
  EXPECT_EQ(o.error->reason, "Dire Wolf took the connection but does not answer");
  EXPECT_NE(o.error->fix.find("at most 3 AGW programs"), std::string::npos) << o.error->fix;
}

TEST(AgwLoopback, OpensRegistersAndReportsALostConnectionAs57) {
  TcpPeer dw;
  std::thread server([&] {
    ASSERT_TRUE(dw.accept());
    agw::Decoder d;
    ASSERT_TRUE(next_of_kind(dw, d, 'R'));
    dw.send(agw::encode(agw::Frame{0, 'R', 0, "", "", std::string("\xd5\x07\0\0\x7f\0\0\0", 8)}));
  });
  Opened o(dw.name("agw"));
  server.join();
  ASSERT_FALSE(o.error) << o.error->reason;
  SerialDevice& port = *o.port;
  const std::string line = "MYCALL G0DEMO\r";
  port.write(reinterpret_cast<const uint8_t*>(line.data()), line.size());
  port.push();
  agw::Decoder d;
  std::optional<agw::Frame> x = next_of_kind(dw, d, 'X');
  ASSERT_TRUE(x);
  EXPECT_EQ(x->call_from, "G0DEMO");
  dw.close(true);
  try {
    testing::fill_until(port, 1u << 20);
    FAIL() << "no error";
  } catch (const KError& e) {
    EXPECT_EQ(e.code, err::kDeviceIoError);
    EXPECT_EQ(e.failed.rfind("lost COM1 = agw:127.0.0.1:", 0), 0u) << e.failed;
    EXPECT_NE(e.fix.find("Dire Wolf"), std::string::npos) << e.fix;
  }
  EXPECT_TRUE(port.lost());
}

}  // namespace
}  // namespace kestav
