// SPDX-License-Identifier: GPL-3.0-or-later
// The real kestav binary in a terminal emulator with COM1 an agw: port on
// Dire Wolf instance A, and tncsim's mailbox station a client of instance
// B: the demo's steps over a real AX.25 link. The start-up answered by
// kestav's own interpreter, a connect by a function key, the mailbox's help
// and files, a typed line, a posted file exact at the station, a recording,
// YAPP both ways with every byte value (runs of 0x03, 0x11, 0x13 and 0xFF
// among them), disconnect and EXIT; then Dire Wolf stopped in the middle of
// a transfer (error 57) and Dire Wolf not there at all (error 68).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "direwolf/direwolf_rig.h"
#include "e2e/tncsim_session.h"

namespace kestav::dwtest {
namespace {

using namespace std::string_literals;
using e2e::milliseconds;
using e2e::read_file;

// Every byte value, and runs of the bytes a link or a terminal might take
// for itself: CTRL-C (the interpreter's escape), XON, XOFF and 0xFF.
std::string every_byte_with_runs(size_t blocks) {
  std::string s;
  for (size_t b = 0; b < blocks; ++b) {
    for (int v = 0; v < 256; ++v) s.push_back(static_cast<char>((v * 13 + b * 5) & 0xFF));
    for (char run : {'\x03', '\x11', '\x13', '\xFF'}) s += std::string(b % 5 + 1, run);
    s += "\x03\x03\x03";  // the escape's own three, without its guard times
  }
  return s;
}

// The demo's keys, on a link where each answer takes a moment.
constexpr const char* kKeys =
    "F1 CMD^CONNECT MBOX\r\n"
    "F2 H\r\n"
    "F3 L\r\n"
    "FA CMD^DISCONNECT\r\n";

class DirewolfE2E : public ::testing::Test, public e2e::TncsimSession {
 protected:
  DirewolfE2E() : TncsimSession("direwolf"), rig_(Rig::get()) {}
  ~DirewolfE2E() override { end_kestav(); }

  // kestav on instance A, the station on instance B.
  std::string port_for(const std::string&) override {
    return "agw:127.0.0.1:" + std::to_string(rig_.a().port);
  }
  void start_on_air(const std::string& body, const std::string& end = "") {
    start({body, {"--agw", "127.0.0.1:" + std::to_string(rig_.b().port), "--call", "MBOX"}, end});
  }
  // Started, with MYCALL set and connected to the mailbox by F1.
  void start_connected_by_f1(const std::string& more = "") {
    start_on_air(std::string(kKeys) + more + "MYCALL G4XYZ\r\n");
    ASSERT_TRUE(wait_for_text("MYCALL now G4XYZ", milliseconds(30000))) << t().screen_text() << log();
    t().send("\x1bOP");  // F1
    ASSERT_TRUE(wait_for_text("*** CONNECTED to MBOX", milliseconds(30000))) << t().screen_text() << log();
    ASSERT_TRUE(wait_for_text("Type H for help.", milliseconds(30000))) << t().screen_text() << log();
  }
  std::string log() const override {
    return TncsimSession::log() + "\n--- Dire Wolf A:\n" + rig_.log('A') + "\n--- Dire Wolf B:\n" +
           rig_.log('B');
  }

  DirewolfRig& rig_;
};

TEST_F(DirewolfE2E, TheDemoOverTheAirFromStartUpToExit) {
  write(station_ / "NEWS.TXT", "news of the day\r\n");
  start_on_air(std::string(kKeys) + "MYCALL G4XYZ\r\n", "B\r\n");
  // The start-up is answered by kestav's own interpreter, as by a TNC.
  ASSERT_TRUE(wait_for_text("cmd:", milliseconds(30000))) << t().screen_text();
  ASSERT_TRUE(wait_for_text("MYCALL now G4XYZ", milliseconds(30000))) << t().screen_text();

  t().send("\x1bOP");  // F1: CONNECT MBOX
  ASSERT_TRUE(wait_for_text("*** CONNECTED to MBOX", milliseconds(30000))) << t().screen_text() << log();
  ASSERT_TRUE(wait_for_text("Hello G4XYZ, this is MBOX, the tncsim mailbox.", milliseconds(30000)))
      << t().screen_text() << log();

  t().send("\x1bOQ");  // F2: H
  ASSERT_TRUE(wait_for_text("Any other text is kept in received.txt.", milliseconds(30000)))
      << t().screen_text() << log();
  t().send("\x1bOR");  // F3: L
  ASSERT_TRUE(wait_for_text("NEWS.TXT", milliseconds(30000))) << t().screen_text() << log();

  t().send("greetings from the test\r");
  ASSERT_TRUE(wait_for_text("Unknown command: greetings from the test.", milliseconds(30000)))
      << t().screen_text() << log();
  EXPECT_EQ(tnc().stream("T>S"), "H\rL\rgreetings from the test\r");

  t().send("\x1b[21~");  // F10: DISCONNECT
  ASSERT_TRUE(wait_for_text("*** DISCONNECTED", milliseconds(30000))) << t().screen_text() << log();
  ASSERT_TRUE(t().wait_for([&] { return tnc().notes().find("link to G4XYZ ended") != std::string::npos; }))
      << log();

  t().send("EXIT\r");
  const auto status = t().wait_exit();
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << e2e::describe_status(*status);
  EXPECT_TRUE(t().contains("Thank you for using KESTAV.")) << t().screen_text();
}

TEST_F(DirewolfE2E, APostedFileArrivesExactlyAndARecordingKeepsTheAnswer) {
  start_connected_by_f1("ECHO OFF\r\n");
  const PostText text = post_text(3000);
  post("POST.TXT", text.file);
  ASSERT_TRUE(wait_for_text("END OFF FILE", milliseconds(90000))) << t().screen_text() << log();
  ASSERT_TRUE(
      t().wait_for([&] { return read_file(station_ / "received.txt") == text.lines; }, milliseconds(60000)))
      << read_file(station_ / "received.txt") << log();
  ASSERT_TRUE(wait_for_text("lines received, kept in received.txt.", milliseconds(30000)))
      << t().screen_text() << log();

  t().send("SAVE\r");
  answer_prompt("File Name to Record in to :- ", "HELP.REC");
  answer_prompt("Message to be sent to TNC :- ", "H");
  answer_prompt("Are you ready ? ", "");
  ASSERT_TRUE(wait_for_stream("S>T", "Any other text is kept in received.txt.\rMBOX>\r", milliseconds(30000)))
      << log();
  // The whole answer on the screen: its last line and the prompt below it.
  ASSERT_TRUE(t().wait_for(
      [&] {
        const auto rows = t().screen_rows();
        for (size_t r = 0; r < rows.size(); ++r)
          if (rows[r].find("Any other text is kept in received.txt.") != std::string::npos)
            for (size_t below = r + 1; below < rows.size(); ++below)
              if (rows[below].find("MBOX>") != std::string::npos) return true;
        return false;
      },
      milliseconds(30000)))
      << t().screen_text();
  t().send("\x02");  // CTRL-B
  ASSERT_TRUE(wait_for_text("[ Save session closed ]")) << t().screen_text();
  ASSERT_TRUE(t().wait_for([&] { return find_file(pc_, "HELP.REC").has_value(); })) << t().screen_text();
  const std::string rec = read_file(*find_file(pc_, "HELP.REC"));
  EXPECT_NE(rec.find("Commands of MBOX:\r\n"), std::string::npos) << rec;
  EXPECT_NE(rec.find("Any other text is kept in received.txt.\r\n"), std::string::npos) << rec;
}

TEST_F(DirewolfE2E, YappDownloadOfEveryByteValueArrivesByteForByte) {
  start_connected_by_f1();
  const std::string data = every_byte_with_runs(6);
  write(station_ / "DATA.BIN", data);
  t().send("D DATA.BIN\r");
  ASSERT_TRUE(wait_for_text("Start YAPPD now", milliseconds(30000))) << t().screen_text() << log();
  t().send("YAPPD\r");
  answer_prompt("Text to send to sender :- ", "go");
  ASSERT_TRUE(wait_for_file(pc_, "DATA.BIN", data, milliseconds(90000))) << t().screen_text() << log();
  ASSERT_TRUE(t().wait_for(
      [&] {
        return tnc().notes().find("YAPP sent DATA.BIN (" + std::to_string(data.size()) + " bytes)") !=
               std::string::npos;
      },
      milliseconds(30000)))
      << log();
  // Back in converse mode: a line reaches the station again.
  t().send("L\r");
  ASSERT_TRUE(wait_for_text("Files at MBOX:", milliseconds(30000))) << t().screen_text() << log();
}

TEST_F(DirewolfE2E, YappUploadOfEveryByteValueArrivesByteForByte) {
  start_connected_by_f1();
  const std::string data = every_byte_with_runs(6);
  write(pc_ / "UP.BIN", data);
  t().send("U\r");
  ASSERT_TRUE(wait_for_text("Start YAPPU now", milliseconds(30000))) << t().screen_text() << log();
  t().send("YAPPU\r");
  answer_prompt("File to send? ", "UP.BIN");
  ASSERT_TRUE(wait_for_file(station_, "UP.BIN", data, milliseconds(90000))) << t().screen_text() << log();
  ASSERT_TRUE(wait_for_text("Received UP.BIN (" + std::to_string(data.size()) + " bytes), stored as UP.BIN.",
                            milliseconds(30000)))
      << t().screen_text() << log();
}

// After the report, the user's terminal gets the error in words when the
// program has ended.
std::string words_at_exit(e2e::Terminal& t) {
  t.send("\r");
  const auto status = t.wait_exit();
  if (!status) return "(still running)";
  return t.cells_text();
}

TEST_F(DirewolfE2E, DireWolfStoppedInTheMiddleOfATransferIsError57) {
  start_connected_by_f1();
  const std::string data = every_byte_with_runs(40);
  write(station_ / "BIG.BIN", data);
  t().send("D BIG.BIN\r");
  ASSERT_TRUE(wait_for_text("Start YAPPD now", milliseconds(30000))) << t().screen_text() << log();
  t().send("YAPPD\r");
  answer_prompt("Text to send to sender :- ", "go");
  // Under way: the station has begun to send.
  ASSERT_TRUE(t().wait_for(
      [&] {
        return tnc().notes().find("YAPP send of BIG.BIN") != std::string::npos &&
               tnc().stream("S>T").size() > 2000;
      },
      milliseconds(60000)))
      << log();
  ::kill(rig_.a().pid, SIGTERM);
  ASSERT_TRUE(wait_for_text("ERROR CODE  57", milliseconds(30000))) << t().screen_text();
  EXPECT_FALSE(wait_for_file(pc_, "BIG.BIN", data, milliseconds(0))) << "the transfer was cut short";
  const std::string words = words_at_exit(t());
  const std::string port = "agw:127.0.0.1:" + std::to_string(rig_.a().port);
  EXPECT_NE(words.find("lost COM1 = " + port + ", from KESTAV_COM1"), std::string::npos) << words;
  // A whole pair for the tests after this one, once the station is gone.
  end_kestav();
  tnc_.reset();
  Rig::restart();
}

TEST(DirewolfAbsent, NoDireWolfOnThePortIsError68WithTheQuestionToAsk) {
  // A port nobody listens on: one the kernel gave a socket that is gone.
  kit::TempDir dir("kestav-direwolf-absent-");
  e2e::TncsimSession::write(dir.path() / "KESTAV.INI", e2e::kestav_ini(""));
  int port = 0;
  {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len), 0);
    port = ntohs(a.sin_port);
    ::close(s);
  }
  e2e::Terminal t(kit::SpawnOptions{KESTAV_BIN}
                      .with_env("KESTAV_COM1", "agw:127.0.0.1:" + std::to_string(port))
                      .in_dir(dir.path().string()));
  ASSERT_TRUE(t.wait_for_text("ERROR CODE  68", milliseconds(30000))) << t.screen_text();
  const std::string words = words_at_exit(t);
  EXPECT_NE(words.find("agw:127.0.0.1:" + std::to_string(port)), std::string::npos) << words;
  EXPECT_NE(words.find("Is direwolf running with AGWPORT " + std::to_string(port) + " on 127.0.0.1?"),
            std::string::npos)
      << words;
}

}  // namespace
}  // namespace kestav::dwtest
