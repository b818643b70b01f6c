// The real kestav binary in a terminal emulator, its COM1 a network port on
// the real ser2net, which carries the bytes to tncsim's pty: the start-up
// exchange, a typed line answered, posting under XOFF/XON, YAPP both ways
// with every byte value, through ser2net's raw accepter (tcp:) and its
// telnet(rfc2217) accepter (rfc2217:); with RFC 2217 the line settings of
// KESTAV.INI on the pty. Also a connection refused and one lost in use.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <termios.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>

#include "e2e/tncsim_process.h"
#include "e2e/vterm_harness.h"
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

std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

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

std::string kestav_ini(const std::string& line, const std::string& body) {
  return "COM1\r\n" + line + "CS0\r\nTINY2\r\n" + body;
}

class Ser2netE2E : public ::testing::TestWithParam<Accepter> {
 protected:
  Ser2netE2E() {
    std::random_device rd;
    root_ = fs::temp_directory_path() / ("kestav-ser2net-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(pc_ = root_ / "pc");
    fs::create_directories(station_ = root_ / "station");
  }
  ~Ser2netE2E() override {
    term_.reset();
    server_.reset();
    tnc_.reset();
    std::error_code ec;
    if (!HasFailure())
      fs::remove_all(root_, ec);
    else
      std::cerr << "kept for a look: " << root_ << "\n";
  }

  struct Start {
    std::string body;                 // KESTAV.INI after its header
    std::vector<std::string> tncsim;  // options
    std::string end = "";             // KESTAV.END
    std::string line = "9600\r\nN\r\n8\r\n1\r\n";
  };
  void start(const Start& s) {
    std::ofstream(pc_ / "KESTAV.INI", std::ios::binary) << kestav_ini(s.line, s.body);
    std::ofstream(pc_ / "KESTAV.END", std::ios::binary) << s.end;
    std::vector<std::string> args{"--dir", station_.string()};
    args.insert(args.end(), s.tncsim.begin(), s.tncsim.end());
    tnc_ = std::make_unique<TncSim>((root_ / "tnc.log").string(), args);
    server_ = std::make_unique<Ser2net>(SER2NET_BIN, GetParam(), tnc_->device(), root_);
    term_ = std::make_unique<Terminal>(
        SpawnOptions{KESTAV_BIN}.with_env("KESTAV_COM1", server_->port_name()).in_dir(pc_.string()));
    ASSERT_TRUE(term_->wait_for_text("KESTAV for 8086's")) << term_->screen_text();
  }
  void start_connected() {
    start({"", {"--connected", "--baud", "19200"}});
    ASSERT_TRUE(wait_for_stream("K>T", " \r\r"s)) << log();
  }

  Terminal& t() { return *term_; }
  std::string log() const {
    return (tnc_ ? tnc_->log_text() : std::string()) + (server_ ? "ser2net: " + server_->log_text() : "");
  }
  bool wait_for_stream(std::string_view dir, const std::string& bytes,
                       milliseconds timeout = kDefaultTimeout) {
    return t().wait_for([&] { return tnc_->stream(dir).find(bytes) != std::string::npos; }, timeout);
  }
  void answer_prompt(std::string_view prompt, std::string_view reply) {
    ASSERT_TRUE(t().wait_for([&] { return t().row_text(24).find(prompt) != std::string::npos; }))
        << "no prompt \"" << prompt << "\":\n"
        << t().screen_text();
    t().send(std::string(reply) + "\r");
  }
  static std::optional<fs::path> find_file(const fs::path& dir, const std::string& name) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
      std::string n = e.path().filename().string();
      for (char& c : n) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (n == name) return e.path();
    }
    return std::nullopt;
  }
  bool wait_for_file(const fs::path& dir, const std::string& name, const std::string& bytes) {
    return t().wait_for(
        [&] {
          const auto p = find_file(dir, name);
          return p && read_file(*p) == bytes;
        },
        milliseconds(60000));
  }

  fs::path root_, pc_, station_;
  std::unique_ptr<TncSim> tnc_;
  std::unique_ptr<Ser2net> server_;
  std::unique_ptr<Terminal> term_;
};

std::string accepter_name(const ::testing::TestParamInfo<Accepter>& p) {
  return p.param == Accepter::Rfc2217 ? "Rfc2217" : "RawTcp";
}

TEST_P(Ser2netE2E, StartUpExchangeInitialisationAndExitReachTheTnc) {
  start({"MYCALL G4XYZ\r\nc mbox\r\n", {"--baud", "9600"}, "B\r\n"});
  ASSERT_TRUE(wait_for_stream("K>T", " \r\rMYCALL G4XYZ\rc mbox\r"s)) << log();
  ASSERT_TRUE(t().wait_for_text("Hello G4XYZ, this is MBOX, the tncsim mailbox.")) << t().screen_text();
  EXPECT_EQ(tnc_->stream("K>T"), " \r\rMYCALL G4XYZ\rc mbox\r") << "nothing else reached the TNC";
  EXPECT_TRUE(t().contains("MYCALL now G4XYZ")) << t().screen_text();
  EXPECT_TRUE(t().contains("COM1:9600,N,8,1,CS0")) << t().screen_text();

  // EXIT sends KESTAV.END's line as the program closes the connection: it
  // still reaches the station, which signs off.
  t().send("EXIT\r");
  const auto status = t().wait_exit();
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << describe_status(*status);
  EXPECT_TRUE(t().contains("Thank you for using KESTAV.")) << t().screen_text();
  ASSERT_TRUE(t().wait_for([&] {
    return tnc_->notes().find("disconnect by the station") != std::string::npos;
  })) << log();
  EXPECT_TRUE(tnc_->stream("K>T").ends_with("c mbox\rB\r"));
}

TEST_P(Ser2netE2E, TypedLineIsAnsweredByTheStation) {
  start_connected();
  t().send("H\r");
  ASSERT_TRUE(wait_for_stream("T>S", "H\r")) << log();
  ASSERT_TRUE(t().wait_for_text("Commands of MBOX:")) << t().screen_text();
  ASSERT_TRUE(t().wait_for_text("Any other text is kept in received.txt.")) << t().screen_text();
}

TEST_P(Ser2netE2E, PostingWaitsForXonAndTheFileArrivesWhole) {
  // 960 bytes a second, XOFF at 200 bytes waiting; the TNC's echo off.
  start({"ECHO OFF\r\nc mbox\r\n", {"--baud", "9600", "--buffer", "200"}});
  ASSERT_TRUE(t().wait_for_text("MBOX>")) << t().screen_text();
  std::string file, lines;
  for (int i = 1; file.size() < 2500; ++i) {
    const std::string line = "Line " + std::to_string(i) + ": the quick brown fox jumps over the lazy dog.";
    file += line + "\r\n";
    lines += line + "\n";
  }
  std::ofstream(pc_ / "POST.TXT", std::ios::binary) << file;
  t().send("POST\r");
  answer_prompt("File Name to Send :- ", "POST.TXT");
  ASSERT_TRUE(t().wait_for_text("END OFF FILE", milliseconds(40000))) << t().screen_text();
  ASSERT_TRUE(t().wait_for([&] { return read_file(station_ / "received.txt") == lines; })) << log();
  // XOFF and XON came through the server as bytes like any other.
  EXPECT_TRUE(t().wait_for([&] {
    const std::string flow = tnc_->stream("T>K");
    const size_t xoff = flow.find('\x13');
    return xoff != std::string::npos && flow.find('\x11', xoff) != std::string::npos;
  })) << tnc_->stream("T>K");
}

TEST_P(Ser2netE2E, YappDownloadOfEveryByteValueArrivesByteForByte) {
  start_connected();
  const std::string data = every_byte_with_runs(24);
  std::ofstream(station_ / "DATA.BIN", std::ios::binary) << data;
  t().send("D DATA.BIN\r");
  ASSERT_TRUE(t().wait_for_text("Start YAPPD now")) << t().screen_text();
  t().send("YAPPD\r");
  answer_prompt("Text to send to sender :- ", "go");
  ASSERT_TRUE(wait_for_file(pc_, "DATA.BIN", data)) << t().screen_text() << tnc_->notes();
  ASSERT_TRUE(wait_for_stream("K>T", "\x03\x03\x03"s + "conv\r", milliseconds(30000))) << log();
  EXPECT_NE(tnc_->notes().find("YAPP sent DATA.BIN (" + std::to_string(data.size()) + " bytes)"),
            std::string::npos)
      << tnc_->notes();
}

TEST_P(Ser2netE2E, YappUploadOfEveryByteValueArrivesByteForByte) {
  start_connected();
  const std::string data = every_byte_with_runs(16);
  std::ofstream(pc_ / "UP.BIN", std::ios::binary) << data;
  t().send("U\r");
  ASSERT_TRUE(t().wait_for_text("Start YAPPU now")) << t().screen_text();
  t().send("YAPPU\r");
  answer_prompt("File to send? ", "UP.BIN");
  ASSERT_TRUE(wait_for_file(station_, "UP.BIN", data)) << t().screen_text() << tnc_->notes();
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
  Start s{"", {"--baud", "9600"}};
  s.line = "4800\r\nE\r\n7\r\n2\r\n";
  start(s);
  ASSERT_TRUE(wait_for_stream("K>T", " \r\r"s)) << log();
  const int fd = ::open(tnc_->device().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fd, 0) << tnc_->device();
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

TEST_P(Ser2netE2E, AServerThatGoesAwayIsError57LikeAPortThatWentAway) {
  start_connected();
  t().send("H\r");
  ASSERT_TRUE(t().wait_for_text("Commands of MBOX:")) << t().screen_text();
  server_->stop();
  ASSERT_TRUE(t().wait_for_text("ERROR CODE  57")) << t().screen_text();
  EXPECT_TRUE(t().contains("AT LINE")) << t().screen_text();
}

INSTANTIATE_TEST_SUITE_P(BothAccepters, Ser2netE2E, ::testing::Values(Accepter::Raw, Accepter::Rfc2217),
                         accepter_name);

TEST(Ser2netE2EOpen, ARefusedConnectionIsError68AtTheOpen) {
  fs::path dir = fs::temp_directory_path() / ("kestav-refused-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "KESTAV.INI", std::ios::binary) << kestav_ini("9600\r\nN\r\n8\r\n1\r\n", "");
  const testing::ClosedPort closed;
  for (const char* scheme : {"tcp", "rfc2217"}) {
    SCOPED_TRACE(scheme);
    Terminal t(SpawnOptions{KESTAV_BIN}.with_env("KESTAV_COM1", closed.name(scheme)).in_dir(dir.string()));
    EXPECT_TRUE(t.wait_for_text(" ERROR CODE  68  AT LINE  100")) << t.screen_text();
    t.send("\r");
    EXPECT_TRUE(t.wait_exit());
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace kestav::e2e
