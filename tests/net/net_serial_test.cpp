// SPDX-License-Identifier: GPL-3.0-or-later
// NetSerial against a server in the test on the loopback: every byte value
// both ways, the receive queue, connections that cannot be made (68, with
// the reason), connections lost in use (57), output that the server does
// not take, the RFC 2217 opening and settings on the wire, and the close.
#include <gtest/gtest.h>
#include <netdb.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <functional>
#include <thread>

#include "net/tcp_peer.h"
#include "platform/kerror.h"
#include "platform/posix_net_serial.h"

namespace kestav {
namespace {

using namespace std::string_literals;

using testing::fill_until;
using testing::kPatience;
using testing::mono_now;
using testing::put;
using testing::send_all;
using testing::take;
using testing::TcpPeer;

SerialSettings line_settings() {
  SerialSettings s;
  s.speed = 9600;
  s.parity = 'N';
  s.data_bits = 8;
  s.stop_bits = 1;
  return s;
}

std::string all_byte_values() {
  std::string s;
  for (int v = 0; v < 256; ++v) s.push_back(static_cast<char>(v));
  for (int run = 1; run <= 6; ++run) s += std::string(static_cast<size_t>(run), '\xFF') + "x";
  return s;
}

// Pushes the port's output while the server reads, until what the server
// has read ends with `tail` and nothing is left to send.
std::string read_through(NetSerial& port, TcpPeer& peer, const std::string& tail) {
  std::string wire;
  const Nanos end = mono_now() + kPatience;
  while (!(wire.ends_with(tail) && port.unsent() == 0) && mono_now() < end) {
    port.push();
    wire += peer.receive(1 << 20, kSecond / 20);
  }
  return wire;
}

// What an open that must fail throws.
KError open_error(const std::string& name, NetSerialOptions o = {}) {
  try {
    NetSerial port(name, line_settings(), o);
  } catch (const KError& e) {
    return e;
  }
  return KError(0, "opened");
}

// ---------------------------------------------------------------- raw

TEST(NetSerialRaw, EveryByteValuePassesBothWays) {
  TcpPeer peer;
  NetSerial port(peer.name(), line_settings());
  ASSERT_TRUE(peer.accept());
  const std::string bytes = all_byte_values();
  put(port, bytes);
  EXPECT_EQ(send_all(port), 0u);
  EXPECT_EQ(peer.receive(bytes.size()), bytes);

  peer.send(bytes);
  ASSERT_EQ(fill_until(port, bytes.size()), bytes.size());
  // The queue hands bytes out in order, in any portions.
  uint8_t first[10];
  ASSERT_EQ(port.read(first, sizeof first), sizeof first);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(first), sizeof first), bytes.substr(0, 10));
  EXPECT_EQ(port.queued(), bytes.size() - 10);
  EXPECT_EQ(take(port), bytes.substr(10));
  EXPECT_EQ(port.queued(), 0u);
  EXPECT_EQ(port.fill(), 0u) << "nothing more, and fill() did not wait";
}

TEST(NetSerialRaw, NamesAHostByNameAndAnIpv6AddressInBrackets) {
  {
    TcpPeer peer;
    NetSerial port("TCP:localhost:" + std::to_string(peer.port()), line_settings());
    ASSERT_TRUE(peer.accept());
    put(port, "by name");
    EXPECT_EQ(send_all(port), 0u);
    EXPECT_EQ(peer.receive(7), "by name");
  }
  std::unique_ptr<TcpPeer> v6;
  try {
    v6 = std::make_unique<TcpPeer>(AF_INET6);
  } catch (const std::exception& e) {
    GTEST_SKIP() << "no IPv6 loopback here: " << e.what();
  }
  NetSerial port(v6->name(), line_settings());
  ASSERT_TRUE(v6->accept());
  v6->send("over ::1");
  ASSERT_EQ(fill_until(port, 8), 8u);
  EXPECT_EQ(take(port), "over ::1");
}

TEST(NetSerialRaw, ConnectionsThatCannotBeMadeAreError68WithTheReasonAndTheFix) {
  const testing::ClosedPort closed;
  const std::string refused = closed.name();
  const std::string where = refused.substr(4);  // 127.0.0.1:PORT
  const struct {
    std::string name;
    std::string failed, reason, fix;  // the fix: a part of it
  } cases[] = {
      {refused, "cannot connect to COM1 = " + refused, std::strerror(ECONNREFUSED),
       "Is ser2net running on 127.0.0.1 with an accepter on port " + where.substr(10) + "?"},
      {"rfc2217:" + where, "cannot connect to COM1 = rfc2217:" + where, std::strerror(ECONNREFUSED),
       "the accepter lines of /etc/ser2net.yaml"},
      // Not a numeric address, in brackets: resolving fails without asking
      // any name server.
      {"tcp:[no-such-host]:4001", "cannot connect to COM1 = tcp:[no-such-host]:4001",
       ::gai_strerror(EAI_NONAME), "getent hosts no-such-host"},
      {"tcp:tnc", "cannot open COM1 = tcp:tnc", "no :PORT after the host",
       "Write KESTAV_COM1 as tcp:HOST:PORT or rfc2217:HOST:PORT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const KError e = open_error(c.name);
    EXPECT_EQ(e.code, err::kDeviceUnavailable);
    EXPECT_EQ(e.failed, c.failed);
    EXPECT_EQ(e.reason, c.reason);
    EXPECT_NE(e.fix.find(c.fix), std::string::npos) << e.fix;
  }
}

TEST(NetSerialRaw, AConnectionNobodyAnswersTimesOutAtTheDeadline) {
  // A listener with a full backlog leaves further connections unanswered.
  TcpPeer peer(AF_INET, 0);
  std::vector<int> queued;
  bool hanging = false;
  for (int i = 0; i < 8 && !hanging; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(peer.port());
    ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    pollfd p{fd, POLLOUT, 0};
    hanging = ::poll(&p, 1, 1000) == 0;
    queued.push_back(fd);
  }
  ASSERT_TRUE(hanging) << "the backlog never filled";

  NetSerialOptions o;
  o.connect_timeout_ms = 300;
  const Nanos start = mono_now();
  const KError e = open_error(peer.name(), o);
  EXPECT_LT(mono_now() - start, kPatience) << "waited far past its deadline";
  EXPECT_EQ(e.code, err::kDeviceUnavailable);
  EXPECT_EQ(e.failed, "cannot connect to COM1 = " + peer.name());
  EXPECT_EQ(e.reason, std::strerror(ETIMEDOUT));
  EXPECT_EQ(e.fix,
            "127.0.0.1 does not answer: is it switched on and on this network, and does no firewall hold "
            "back port " +
                std::to_string(peer.port()) + "?");
  for (const int fd : queued) ::close(fd);
}

TEST(NetSerialRaw, AConnectionLostInUseIsError57AfterWhatCameBefore) {
  const std::string said = "Port already in use\r\n";
  const struct {
    const char* what;
    std::string sent;  // before the end
    bool reset;
    std::string reason, fix;  // the fix: a part of it
  } cases[] = {
      {"closed", "73 de MBOX\r\n73 de MBOX\r\n", false, "the server closed the connection",
       "The connection to 127.0.0.1:"},
      {"reset", "", true, std::strerror(ECONNRESET), "The connection to 127.0.0.1:"},
      // A server that turns the client away says why in one line.
      {"one line, then closed", said, false,
       "the server closed the connection after sending only \"Port already in use\"",
       "says \"Port already in use\" while another client is connected"},
      {"one line, then reset", said, true,
       std::strerror(ECONNRESET) + " after the server sent only \"Port already in use\""s,
       "says \"Port already in use\" while another client is connected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TcpPeer peer;
    NetSerial port(peer.name(), line_settings());
    ASSERT_TRUE(peer.accept());
    if (!c.sent.empty()) peer.send(c.sent);
    peer.close(c.reset);
    std::string got;
    KError lost(0);
    const Nanos end = mono_now() + kPatience;
    while (lost.code == 0 && mono_now() < end) {
      try {
        fill_until(port, 1);
        got += take(port);
      } catch (const KError& e) {
        lost = e;
      }
    }
    EXPECT_EQ(lost.code, err::kDeviceIoError);
    EXPECT_EQ(lost.failed, "lost COM1 = " + peer.name());
    EXPECT_EQ(lost.reason, c.reason);
    EXPECT_NE(lost.fix.find(c.fix), std::string::npos) << lost.fix;
    if (!c.reset) {
      EXPECT_EQ(got, c.sent);
    }
    EXPECT_TRUE(port.lost());
    // Every later use fails the same way.
    for (const auto& use : std::vector<std::function<void()>>{[&] { port.fill(); }, [&] { put(port, "x"); },
                                                              [&] { port.push(); }}) {
      try {
        use();
        ADD_FAILURE() << "a dead connection took a call";
      } catch (const KError& e) {
        EXPECT_EQ(e.code, err::kDeviceIoError);
        EXPECT_STREQ(e.what(), lost.what());
      }
    }
  }
}

TEST(NetSerialRaw, WritingNeverBlocksAndUnsentOutputCanBeDropped) {
  TcpPeer peer;
  NetSerial port(peer.name(), line_settings());
  ASSERT_TRUE(peer.accept());
  // The server reads nothing: the socket fills up, write() goes on buffering.
  const std::string chunk(64 << 10, 'a');
  size_t written = 0;
  while (port.push() == 0 && written < (size_t{256} << 20)) {
    put(port, chunk);
    written += chunk.size();
  }
  ASSERT_GT(port.unsent(), 0u) << "the socket never filled";
  for (int i = 0; i < 16; ++i) put(port, chunk);  // still returns at once
  written += 16 * chunk.size();
  const size_t unsent = port.push();
  EXPECT_GE(unsent, 16 * chunk.size());
  port.discard_output();
  EXPECT_EQ(port.unsent(), 0u);
  put(port, "end");
  // The server gets what the socket had taken, then "end": nothing of the
  // dropped part.
  const std::string got = read_through(port, peer, "end");
  ASSERT_EQ(got.size(), written - unsent + 3);
  EXPECT_EQ(got.find_first_not_of('a'), written - unsent);
}

TEST(NetSerialRaw, ClosingDeliversTheLastBytesThoughInputWasUnread) {
  TcpPeer peer;
  const std::string last(100 << 10, 'z');
  std::string got;
  // The server sends input the program never reads (a socket closed with
  // unread input resets the connection, and the server loses what was still
  // on its way), then reads to the end.
  std::thread server([&] {
    if (!peer.accept()) return;
    peer.send(std::string(32 << 10, 'i'));
    got = peer.receive_to_end();
    peer.close();
  });
  {
    NetSerialOptions o;
    o.close_timeout_ms = 10'000;
    NetSerial port(peer.name(), line_settings(), o);
    int waiting = 0;
    const Nanos end = mono_now() + kPatience;
    while (waiting == 0 && mono_now() < end) {
      pollfd p{port.fd(), POLLIN, 0};
      ::poll(&p, 1, 50);
      ::ioctl(port.fd(), FIONREAD, &waiting);
    }
    EXPECT_GT(waiting, 0);
    put(port, last);
    // The destructor hands it over and waits for the server's end.
  }
  server.join();
  EXPECT_EQ(peer.end_error(), 0) << std::strerror(peer.end_error());
  EXPECT_TRUE(got == last) << got.size() << " bytes";
}

// ---------------------------------------------------------------- rfc2217

// A scripted RFC 2217 server: answers the client's opening with `answer`
// (from a thread, since the client waits for it while it opens).
class Rfc2217Server {
 public:
  explicit Rfc2217Server(std::string answer = "\xFF\xFD\x2C\xFF\xFD\x00\xFF\xFB\x00"s)
      : answer_(std::move(answer)) {}
  ~Rfc2217Server() {
    if (thread_.joinable()) thread_.join();
  }
  std::string name() const { return peer_.name("rfc2217"); }
  TcpPeer& peer() { return peer_; }
  // Start before the client opens; the opening the client sent, after.
  void start() {
    thread_ = std::thread([this] {
      if (!peer_.accept()) return;
      opening_ = peer_.receive(9);
      if (!answer_.empty()) peer_.send(answer_);
    });
  }
  const std::string& opening() {
    if (thread_.joinable()) thread_.join();
    return opening_;
  }

 private:
  TcpPeer peer_;
  std::string answer_;
  std::string opening_;
  std::thread thread_;
};

std::string sb(int command, std::string value) {
  return "\xFF\xFA\x2C" + std::string(1, static_cast<char>(command)) + value + "\xFF\xF0";
}

TEST(NetSerialRfc2217, OpensWithItsRequestsThenSendsTheLineSettings) {
  SerialSettings tiny = line_settings();
  tiny.raise_rts = false;
  SerialSettings kpc = line_settings();
  kpc.speed = 1200;
  kpc.parity = 'E';
  kpc.data_bits = 7;
  kpc.stop_bits = 2;
  const struct {
    SerialSettings s;
    std::string settings;
  } cases[] = {
      {tiny, sb(1, std::string("\0\0\x25\x80", 4)) + sb(2, "\x08") + sb(3, "\x01") + sb(4, "\x01") +
                 sb(5, "\x01") + sb(5, "\x08") + sb(5, "\x0C")},
      {kpc, sb(1, std::string("\0\0\x04\xB0", 4)) + sb(2, "\x07") + sb(3, "\x03") + sb(4, "\x02") +
                sb(5, "\x01") + sb(5, "\x08") + sb(5, "\x0B")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.s.speed);
    Rfc2217Server server;
    server.start();
    NetSerial port(server.name(), c.s);
    EXPECT_EQ(server.opening(), "\xFF\xFB\x2C\xFF\xFB\x00\xFF\xFD\x00"s);
    // The settings come first on the wire, then the program's data.
    put(port, "\xFFY\r");
    EXPECT_EQ(send_all(port), 0u);
    EXPECT_EQ(server.peer().receive(c.settings.size() + 4), c.settings + "\xFF\xFFY\r");
  }
}

TEST(NetSerialRfc2217, DataIsUnescapedAndTheServersCommandsAnswered) {
  Rfc2217Server server;
  server.start();
  NetSerial port(server.name(), line_settings());
  ASSERT_EQ(server.opening().size(), 9u);
  TcpPeer& peer = server.peer();
  peer.receive(sb(1, "0000").size() + 6 * sb(2, "0").size());  // the settings

  std::string escaped;
  for (const char c : all_byte_values()) escaped += c == '\xFF' ? std::string("\xFF\xFF") : std::string(1, c);
  // Notifications, a terminal type request and data, mixed.
  peer.send(sb(107, "\xB0") + escaped.substr(0, 100) + "\xFF\xFD\x18" + escaped.substr(100) +
            sb(106, "\xFF\xFF") + "end");
  const std::string want = all_byte_values() + "end";
  ASSERT_EQ(fill_until(port, want.size()), want.size());
  EXPECT_EQ(take(port), want);
  // The request was refused at once, while the queue was filled.
  EXPECT_EQ(peer.receive(3), "\xFF\xFC\x18");
}

TEST(NetSerialRfc2217, ServersThatDoNotSpeakItAreError68) {
  const struct {
    const char* what;
    std::string answer;
    bool close;
    std::string reason, fix;  // the fix: a part of it
  } cases[] = {
      {"a plain telnet server", "\xFF\xFE\x2C", false, "the server refuses the COM port option of RFC 2217",
       "needs ser2net's accepter telnet(rfc2217),tcp,"},
      {"a raw port", "", false, "no answer to the COM port option of RFC 2217", "with a raw accepter"},
      {"a server that hangs up", "", true, "the server closed the connection", "journalctl -u ser2net"},
      {"a server that says why and hangs up", "Device open failure: Value or file not found\r\n", true,
       "the server closed the connection after sending only \"Device open failure: Value or file not found\"",
       "\"Device open failure\" when it cannot open the serial device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rfc2217Server server(c.answer);
    KError e(0);
    if (c.close) {
      std::thread t([&] {
        if (!server.peer().accept()) return;
        server.peer().receive(9);  // read, so that the close is no reset
        if (!c.answer.empty()) server.peer().send(c.answer);
        server.peer().close();
      });
      e = open_error(server.name());
      t.join();
    } else {
      server.start();
      NetSerialOptions o;
      o.connect_timeout_ms = 300;
      e = open_error(server.name(), o);
    }
    EXPECT_EQ(e.code, err::kDeviceUnavailable);
    EXPECT_EQ(e.failed, "cannot connect to COM1 = " + server.name());
    EXPECT_EQ(e.reason, c.reason);
    EXPECT_NE(e.fix.find(c.fix), std::string::npos) << e.fix;
  }
}

TEST(NetSerialRfc2217, DroppedOutputLeavesTheServerAWholeStream) {
  Rfc2217Server server;
  server.start();
  NetSerial port(server.name(), line_settings());
  ASSERT_EQ(server.opening().size(), 9u);
  TcpPeer& peer = server.peer();
  ASSERT_EQ(peer.receive(sb(1, "0000").size() + 6 * sb(2, "0").size()).size(), 52u);  // the settings
  // 255s only, each sent escaped, until the socket is full, then dropped:
  // the cut may fall between the two bytes of a pair.
  const std::string ones(64 << 10, '\xFF');
  size_t written = 0;
  while (port.push() == 0 && written < (size_t{256} << 20)) {
    put(port, ones);
    written += ones.size();
  }
  ASSERT_GT(port.unsent(), 0u);
  port.discard_output();
  EXPECT_LE(port.unsent(), 1u) << "at most the second byte of a pair already begun";
  put(port, "end");
  // Whatever the server reads decodes as 255s and then "end".
  std::string wire = read_through(port, peer, "end");
  ASSERT_TRUE(wire.ends_with("end")) << wire.size();
  wire.resize(wire.size() - 3);
  EXPECT_EQ(wire.size() % 2, 0u) << "an IAC left alone";
  EXPECT_EQ(wire.find_first_not_of('\xFF'), std::string::npos);
}

}  // namespace
}  // namespace kestav
