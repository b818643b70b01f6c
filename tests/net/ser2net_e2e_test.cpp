// SPDX-License-Identifier: GPL-3.0-or-later
// The real kestav binary in a terminal emulator, its COM1 a network port on
// the real ser2net, which carries the bytes to tncsim's pty: the start-up
// exchange, a typed line answered, posting under XOFF/XON, YAPP both ways
// with every byte value, through ser2net's raw accepter (tcp:) and its
// telnet(rfc2217) accepter (rfc2217:); with RFC 2217 the line settings of
// KESTAV.INI on the pty. Also a connection refused, one lost in use and a
// port the server gives to another client, each with its words at the end.
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>

#include "e2e/tncsim_session.h"
#include "kit/temp_dir.h"
#include "net/ser2net_server.h"
#include "net/tcp_peer.h"

namespace kestav::testing {
// Test names and their ctest comments read "Raw" and "Rfc2217".
void PrintTo(Accepter a, std::ostream* os) {
  *os << (a == Accepter::Rfc2217 ? "Rfc2217" : "Raw");
}
}  // namespace kestav::testing

namespace kestav::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using testing::Accepter;
using testing::Ser2net;

// Every byte value in every block, with runs of 255 of one to eight bytes
// (one IAC, an escaped IAC, two of them...).
std::string every_byte_with_runs(size_t blocks) {
  std::string s;
  for (size_t b = 0; b < blocks; ++b) {
    for (int v = 0; v < 256; ++v) s.push_back(static_cast<char>((v * 13 + b * 5) & 0xFF));
    s += std::string(b % 8 + 1, '\xFF');
  }
  return s;
}

// COM1 is the accepter of ser2net, which serves the TNC's pty.
class Ser2netE2E : public ::testing::TestWithParam<Accepter>, public TncsimSession {
 protected:
  Ser2netE2E() : TncsimSession("ser2net") {}
  ~Ser2netE2E() override { end_kestav(); }  // before the server it is connected to

  std::string port_for(const std::string& tnc_device) override {
    server_ = std::make_unique<Ser2net>(SER2NET_BIN, GetParam(), tnc_device, root_.path());
    if (before_kestav_) before_kestav_();
    return server_->port_name();
  }
  std::string log() const override {
    return TncsimSession::log() + (server_ ? "ser2net: " + server_->log_text() : "");
  }

  std::unique_ptr<Ser2net> server_;
  std::function<void()> before_kestav_;  // with the server running
};

std::string accepter_name(const ::testing::TestParamInfo<Accepter>& p) {
  return p.param == Accepter::Rfc2217 ? "Rfc2217" : "RawTcp";
}

TEST_P(Ser2netE2E, StartUpExchangeInitialisationAndExitReachTheTnc) {
  start({"MYCALL G4XYZ\r\nc mbox\r\n", {"--baud", "9600"}, "B\r\n"});
  ASSERT_TRUE(wait_for_stream("K>T", " \r\rMYCALL G4XYZ\rc mbox\r"s)) << log();
  ASSERT_TRUE(t().wait_for_text("Hello G4XYZ, this is MBOX, the tncsim mailbox.")) << t().screen_text();
  EXPECT_EQ(tnc().stream("K>T"), " \r\rMYCALL G4XYZ\rc mbox\r") << "nothing else reached the TNC";
  EXPECT_TRUE(t().contains("MYCALL now G4XYZ")) << t().screen_text();
  EXPECT_TRUE(t().contains("COM1:9600,N,8,1,CS0")) << t().screen_text();

  // EXIT sends KESTAV.END's line as the program closes the connection: it
  // still reaches the station, which signs off.
  exit_and_see_the_station_sign_off();
  EXPECT_TRUE(tnc().stream("K>T").ends_with("c mbox\rB\r"));
}

TEST_P(Ser2netE2E, TypedLineIsAnsweredByTheStation) {
  start_connected();
  t().send("H\r");
  ASSERT_TRUE(wait_for_stream("T>S", "H\r")) << log();
  ASSERT_TRUE(t().wait_for_text("Commands of MBOX:")) << t().screen_text();
  ASSERT_TRUE(t().wait_for_text("Any other text is kept in received.txt.")) << t().screen_text();
}

TEST_P(Ser2netE2E, PostingWaitsForXonAndTheFileArrivesWhole) {
  // The radio carries 480 bytes a second, half what the line does, XOFF at
  // 200 bytes waiting; the TNC's echo off.
  start({"ECHO OFF\r\nc mbox\r\n", {"--baud", "4800", "--buffer", "200"}});
  ASSERT_TRUE(t().wait_for_text("MBOX>")) << t().screen_text();
  const PostText text = post_text(2500);
  post("POST.TXT", text.file);
  ASSERT_TRUE(t().wait_for_text("END OFF FILE", milliseconds(40000))) << t().screen_text();
  ASSERT_TRUE(t().wait_for([&] { return read_file(station_ / "received.txt") == text.lines; })) << log();
  // XOFF and XON came through the server as bytes like any other.
  EXPECT_TRUE(wait_for_xoff_then_xon()) << tnc().stream("T>K");
}

// Behind a network port the program cannot see what waits in ser2net and in
// the TNC's pty, as it sees a tty driver's queue: it counts its FIFO from
// the moment it hands a byte over, while the TNC's line starts only when the
// byte has reached the pty, and the XOFF comes back the same way. Each byte
// time (8 ms at 1200 bit/s) that these passes through ser2net take lets one
// byte more reach the TNC after its XOFF. On an idle machine they take well
// under a millisecond; on a loaded one they have been seen to take a byte
// time, and two are allowed for. (The program's own bound, at most a FIFO
// ahead of the line and nothing sent once the XOFF has come, is checked on
// the virtual clock by the posting tests.)
TEST_P(Ser2netE2E, PostingToATncOnASlowLineStopsWithinAFifoOfEachXoff) {
  post_to_a_tnc_on_a_slow_line(2);
}

TEST_P(Ser2netE2E, YappDownloadOfEveryByteValueArrivesByteForByte) {
  start_connected();
  const std::string data = every_byte_with_runs(24);
  write(station_ / "DATA.BIN", data);
  t().send("D DATA.BIN\r");
  ASSERT_TRUE(t().wait_for_text("Start YAPPD now")) << t().screen_text();
  t().send("YAPPD\r");
  answer_prompt("Text to send to sender :- ", "go");
  ASSERT_TRUE(wait_for_file(pc_, "DATA.BIN", data, milliseconds(60000)))
      << t().screen_text() << tnc().notes();
  ASSERT_TRUE(wait_for_stream("K>T", "\x03\x03\x03"s + "conv\r", milliseconds(30000))) << log();
  EXPECT_NE(tnc().notes().find("YAPP sent DATA.BIN (" + std::to_string(data.size()) + " bytes)"),
            std::string::npos)
      << tnc().notes();
}

TEST_P(Ser2netE2E, YappUploadOfEveryByteValueArrivesByteForByte) {
  start_connected();
  const std::string data = every_byte_with_runs(16);
  write(pc_ / "UP.BIN", data);
  t().send("U\r");
  ASSERT_TRUE(t().wait_for_text("Start YAPPU now")) << t().screen_text();
  t().send("YAPPU\r");
  answer_prompt("File to send? ", "UP.BIN");
  ASSERT_TRUE(wait_for_file(station_, "UP.BIN", data, milliseconds(60000)))
      << t().screen_text() << tnc().notes();
  ASSERT_TRUE(wait_for_stream("K>T", "\x03\x03\x03"s + "CONV\r", milliseconds(30000))) << log();
  ASSERT_TRUE(
      t().wait_for_text("Received UP.BIN (" + std::to_string(data.size()) + " bytes), stored as UP.BIN."))
      << t().screen_text();
}

// With RFC 2217 the pty behind the server runs at the speed and with the
// stop bits of KESTAV.INI; a raw accepter leaves it at ser2net's own
// 9600n81. (A pty keeps no character size or parity: Linux forces CS8
// without PARENB on it, whatever is asked, so those two are checked on the
// wire by the device's tests.)
TEST_P(Ser2netE2E, TheLineSettingsOfKestavIniReachThePtyOnlyWithRfc2217) {
  const bool rfc2217 = GetParam() == Accepter::Rfc2217;
  StartWith s{"", {"--baud", "9600"}};
  s.line = "4800\r\nE\r\n7\r\n2\r\n";
  start(s);
  ASSERT_TRUE(wait_for_stream("K>T", " \r\r"s)) << log();
  const int fd = ::open(tnc().device().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fd, 0) << tnc().device();
  termios tio{};
  const bool settled = t().wait_for(
      [&] {
        return ::tcgetattr(fd, &tio) == 0 && cfgetospeed(&tio) == (rfc2217 ? B4800 : B9600) &&
               cfgetispeed(&tio) == cfgetospeed(&tio) && ((tio.c_cflag & CSTOPB) != 0) == rfc2217;
      },
      milliseconds(10000));
  ::close(fd);
  EXPECT_TRUE(settled) << "speed code " << cfgetospeed(&tio) << ", CSTOPB " << ((tio.c_cflag & CSTOPB) != 0)
                       << "\n"
                       << log();
  EXPECT_EQ(tio.c_iflag & (IXON | IXOFF), 0u) << "XON and XOFF pass to the program, not to the line";
}

// After the report, the user's terminal gets the error in words when the
// program has ended.
std::string words_at_exit(Terminal& t) {
  t.send("\r");
  const auto status = t.wait_exit();
  if (!status) return "(still running)";
  return t.cells_text();
}

TEST_P(Ser2netE2E, AServerThatGoesAwayIsError57LikeAPortThatWentAway) {
  start_connected();
  t().send("H\r");
  ASSERT_TRUE(t().wait_for_text("Commands of MBOX:")) << t().screen_text();
  server_->stop();
  ASSERT_TRUE(t().wait_for_text("ERROR CODE  57")) << t().screen_text();
  EXPECT_TRUE(t().contains("AT LINE")) << t().screen_text();
  const std::string words = words_at_exit(t());
  EXPECT_NE(words.find(": lost COM1 = " + server_->port_name() + ", from KESTAV_COM1: "), std::string::npos)
      << words;
  EXPECT_NE(words.find("The connection to 127.0.0.1:" + std::to_string(server_->port()) + " broke"),
            std::string::npos)
      << words;
}

// While the report waits for a key, kestav looks for the server at the
// same address; once it takes connections again, kestav starts again. The
// TNC is still connected to the station in converse mode: kestav brings it
// to command mode first, so nothing of the start-up goes over the air.
TEST_P(Ser2netE2E, AServerThatComesBackIsFoundAndKestavStartsAgain) {
  start_connected();
  const uint16_t port = server_->port();
  const std::string on_air = tnc().stream("T>S");
  server_->stop();
  ASSERT_TRUE(t().wait_for_text("ERROR CODE  57")) << t().screen_text();
  server_ = std::make_unique<Ser2net>(SER2NET_BIN, GetParam(), tnc().device(), root_.path(), port);
  ASSERT_TRUE(t().wait_for_text("Port is back: starting again.")) << t().screen_text() << log();
  // The start-up runs again through the new server: a second wake-up.
  ASSERT_TRUE(t().wait_for([&] {
    const std::string sent = tnc().stream("K>T");
    const size_t first = sent.find(" \r\r");
    return first != std::string::npos && sent.find(" \r\r", first + 3) != std::string::npos;
  })) << log();
  EXPECT_NE(tnc().stream("K>T").find("\x03\x03\x03\x03 \r\r"), std::string::npos) << log();
  EXPECT_EQ(tnc().stream("T>S"), on_air) << log();
  t().send("CONV\r");
  t().send("H\r");
  ASSERT_TRUE(t().wait_for_text("Commands of MBOX:")) << t().screen_text();
}

// ser2net serves one client at a time: to the next it says so and closes.
// That comes as the port opens. A raw port has opened by then: error 57,
// the connection lost. An RFC 2217 port may still be in its telnet opening
// (68, it could not be opened) or have finished it (57). The words are the
// server's either way.
TEST_P(Ser2netE2E, APortTheServerGivesToAnotherClientFailsInTheServersWords) {
  std::optional<testing::TcpClient> first;
  before_kestav_ = [&] {
    first.emplace(server_->port());
    const auto deadline = std::chrono::steady_clock::now() + kDefaultTimeout;
    while (!server_->holds(tnc().device()) && std::chrono::steady_clock::now() < deadline)
      ::poll(nullptr, 0, 10);
  };
  start({"", {"--baud", "9600"}});
  ASSERT_TRUE(t().wait_for([&] { return t().contains("ERROR CODE  57") || t().contains("ERROR CODE  68"); }))
      << t().screen_text() << log();
  if (GetParam() == Accepter::Raw) {
    EXPECT_TRUE(t().contains("ERROR CODE  57")) << t().screen_text();
  }
  const std::string words = words_at_exit(t());
  // Closed, or reset when the server closed with the client's opening
  // unread. A reset can also take the server's line with it, while the
  // server still holds it back (Nagle) behind its unacknowledged telnet
  // opening: then the reset is all there is to say.
  const std::string port = " COM1 = " + server_->port_name() + ", from KESTAV_COM1: ";
  const std::string said = "\"Port already in use\". That is the server's answer: ser2net on 127.0.0.1:";
  // The send that meets the closed connection may say reset or broken pipe.
  bool quoted =
      words.find(port + "the server closed the connection after sending only " + said) != std::string::npos;
  bool reset_only = false;
  for (const int e : {ECONNRESET, EPIPE}) {
    const std::string reason = std::strerror(e);
    quoted = quoted || words.find(port + reason + " after the server sent only " + said) != std::string::npos;
    reset_only = reset_only || words.find(port + reason + ". ") != std::string::npos;
  }
  EXPECT_TRUE(quoted || reset_only) << words;
  EXPECT_EQ(tnc().stream("K>T"), "") << "the first client has the port";
}

INSTANTIATE_TEST_SUITE_P(BothAccepters, Ser2netE2E, ::testing::Values(Accepter::Raw, Accepter::Rfc2217),
                         accepter_name);

TEST(Ser2netE2EOpen, ARefusedConnectionIsError68AtTheOpen) {
  const kit::TempDir scratch("kestav-refused-");
  const fs::path& dir = scratch.path();
  TncsimSession::write(dir / "KESTAV.INI", kestav_ini(""));
  const testing::ClosedPort closed;
  for (const char* scheme : {"tcp", "rfc2217"}) {
    SCOPED_TRACE(scheme);
    Terminal t(SpawnOptions{KESTAV_BIN}.with_env("KESTAV_COM1", closed.name(scheme)).in_dir(dir.string()));
    EXPECT_TRUE(t.wait_for_text(" ERROR CODE  68  AT LINE  100")) << t.screen_text();
    const std::string words = words_at_exit(t);
    EXPECT_NE(words.find("kestav: error 68 at line 100: cannot connect to COM1 = " + closed.name(scheme) +
                         ", from KESTAV_COM1: Connection refused. Is ser2net running on 127.0.0.1 with an "
                         "accepter on port " +
                         std::to_string(closed.port()) + "?"),
              std::string::npos)
        << words;
  }
}

}  // namespace
}  // namespace kestav::e2e
