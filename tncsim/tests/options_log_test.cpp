// SPDX-License-Identifier: GPL-3.0-or-later
// The command line and the byte log's format.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tncsim/bytelog.h"
#include "tncsim/options.h"
#include "tncsim/tests/tncsim_dir.h"

namespace tncsim {
namespace {

using namespace std::string_literals;

// An empty error string is how parse_options reports success, so the tests look at error before
// they trust the options next to it.
TEST(Options, DefaultsAndValues) {
  const auto none = parse_options({});
  EXPECT_EQ(none.error, "");
  EXPECT_EQ(none.options.baud, 1200);
  EXPECT_EQ(none.options.buffer, 1000);
  EXPECT_EQ(none.options.line, 0);
  EXPECT_EQ(none.options.call, "MBOX");
  EXPECT_FALSE(none.options.connected);

  // Both spellings of a value are mixed here, "--baud 0" as two arguments and "--dir=/d" as one.
  // --connected stands directly before --log to show that a flag does not swallow the argument
  // after it. The callsigns go in as lower case and must come out as upper case.
  const auto all = parse_options({"--link", "/tmp/x", "--dir=/d", "--baud", "0", "--buffer=50", "--call",
                                  "gb7xx-1", "--mycall", "g4xyz", "--connected", "--log", "l.txt",
                                  "--exit-with-pid", "42", "--line=9600", "--version"});
  ASSERT_EQ(all.error, "");
  EXPECT_EQ(all.options.link, "/tmp/x");
  EXPECT_EQ(all.options.dir, "/d");
  EXPECT_EQ(all.options.baud, 0);
  EXPECT_EQ(all.options.buffer, 50);
  EXPECT_EQ(all.options.call, "GB7XX-1");
  EXPECT_EQ(all.options.mycall, "G4XYZ");
  EXPECT_TRUE(all.options.connected);
  EXPECT_EQ(all.options.log, "l.txt");
  EXPECT_EQ(all.options.exit_with_pid, 42);
  EXPECT_EQ(all.options.line, 9600);
  EXPECT_TRUE(all.options.version);
}

TEST(Options, DireWolfsAddressWithOrWithoutItsPort) {
  // Port 8000 is filled in when the argument names none. An IPv6 address has colons of its own, so
  // it is written in brackets, which are stripped: "[::1]:9000" gives host "::1" and port 9000.
  const struct {
    const char* arg;
    const char* host;
    int port;
  } cases[] = {
      {"localhost", "localhost", 8000},
      {"127.0.0.1:8001", "127.0.0.1", 8001},
      {"[::1]", "::1", 8000},
      {"[::1]:9000", "::1", 9000},
  };
  for (const auto& c : cases) {
    // The other options in this call stay allowed next to --agw, unlike --link and --baud, which
    // the refusal test below combines with it.
    const auto r = parse_options({"--agw", c.arg, "--call", "mbox", "--dir", "/d", "--exit-with-pid", "7"});
    ASSERT_EQ(r.error, "") << c.arg;
    EXPECT_EQ(r.options.agw_host, c.host) << c.arg;
    EXPECT_EQ(r.options.agw_port, c.port) << c.arg;
  }
}

TEST(Options, BadArgumentsAreRefusedWithAReason) {
  // Several rows sit just outside a limit: 1000001 is one above the highest baud, 4 one below the
  // smallest buffer, and ports 0 and 65536 lie on either side of the valid range. In the last two
  // rows each value is fine by itself and only the combination is refused, whether --agw comes
  // first or last.
  const struct {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{"--baud"}, "--baud needs a value"},
      {{"--baud", "fast"}, "--baud: a number from 0 to 1000000: fast"},
      {{"--baud", "-1"}, "--baud: a number from 0 to 1000000: -1"},
      {{"--baud", "1000001"}, "--baud: a number from 0 to 1000000: 1000001"},
      {{"--buffer", "4"}, "--buffer: a number from 5 up: 4"},
      {{"--line", "-9600"}, "--line: a number from 0 to 1000000: -9600"},
      {{"--call", "TOO-LONG"}, "--call: not a callsign: TOO-LONG"},
      {{"--connected=yes"}, "--connected takes no value"},
      {{"--version=2"}, "--version takes no value"},
      {{"--exit-with-pid", "0"}, "--exit-with-pid: not a process id: 0"},
      {{"--speed", "9600"}, "unknown option --speed"},
      {{"extra"}, "unexpected argument extra"},
      {{"--agw"}, "--agw needs a value"},
      {{"--agw", ":8000"}, "--agw: HOST or HOST:PORT: :8000"},
      {{"--agw", "h:0"}, "--agw: HOST or HOST:PORT: h:0"},
      {{"--agw", "h:65536"}, "--agw: HOST or HOST:PORT: h:65536"},
      {{"--agw", "[::1"}, "--agw: HOST or HOST:PORT: [::1"},
      {{"--agw", "h", "--link", "/tmp/x"},
       "--link is an option of the simulated TNC, which --agw leaves out (Dire Wolf is the TNC)"},
      {{"--baud", "300", "--agw", "h"},
       "--baud is an option of the simulated TNC, which --agw leaves out (Dire Wolf is the TNC)"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_options(c.args).error, c.error) << c.args[0];
}

TEST(ByteLogFormat, EscapesAndBreaksLines) {
  // The s suffix makes a std::string of the whole literal; as a plain C string it would end at the
  // \x00. The "<" is escaped too, as <3C>, so that a literal one cannot be mistaken for the start
  // of an escape.
  EXPECT_EQ(ByteLog::escape("ab <\x00\x13\x11\xff"s), "ab <3C><00><13><11><FF>");
  // Times are in nanoseconds: 12'345'000'000 is 12.345 seconds, padded on the left to ten columns.
  EXPECT_EQ(ByteLog::format(12'345'000'000, "K>T", "PACLEN 255\r"),
            (std::vector<std::string>{"    12.345 K>T PACLEN 255<0D>\n"}));
  // CR LF counts as one line end and stays together, a CR alone also ends a line, and the rest
  // without an ending still gets a line.
  EXPECT_EQ(ByteLog::format(0, "T>K", "a\r\nb\rc"),
            (std::vector<std::string>{"     0.000 T>K a<0D><0A>\n", "     0.000 T>K b<0D>\n",
                                      "     0.000 T>K c\n"}));
  // 250 bytes are cut after each 100, giving lines of 100, 100 and 50.
  const auto long_one = ByteLog::format(0, "S>T", std::string(250, 'x'));
  ASSERT_EQ(long_one.size(), 3u);
  EXPECT_EQ(long_one[0], "     0.000 S>T " + std::string(100, 'x') + "\n");
  EXPECT_EQ(long_one[2], "     0.000 S>T " + std::string(50, 'x') + "\n");
  EXPECT_TRUE(ByteLog::format(0, "K>T", "").empty());
}

TEST(ByteLogLines, SmallPiecesAreGatheredIntoLinesPerDirection) {
  tncsim::testing::TempDir dir;
  const std::string path = (dir.path() / "log").string();
  ByteLog log;
  ASSERT_TRUE(log.open(path));
  // A slow radio: a byte or two at a time, each relayed to the computer.
  const char* pieces[] = {"He", "ll", "o\r", "\nMB", "OX>\r"};
  Nanos at = kSecond;
  // The pieces arrive at 1.000, 1.017, 1.034, 1.051 and 1.068 s. Both directions get the same
  // bytes alternately, so a buffer shared between them would mix up the text.
  for (const char* p : pieces) {
    log.bytes(at, "S>T", p);
    log.bytes(at, "T>K", p);
    at += 17 * kMilli;
  }
  EXPECT_EQ(dir.read("log"), "     1.000 S>T Hello<0D><0A>\n     1.000 T>K Hello<0D><0A>\n")
      << "a CR waits for its LF; an LF in the next piece goes with the line before";
  ASSERT_TRUE(log.next_deadline());
  // The hold counts from the first byte of the waiting line, not the latest: "MB" came with the
  // fourth piece, 3 * 17 = 51 ms after the start.
  EXPECT_EQ(*log.next_deadline(), kSecond + 51 * kMilli + ByteLog::kHold);
  log.flush(*log.next_deadline() - 1);
  // Two lines of 29 bytes each, so the log still holds just the Hello lines.
  EXPECT_EQ(dir.read("log").size(), 58u) << "not before it has waited";
  // This byte comes at 1.085 s and has a later deadline of its own, so the flush below writes the
  // two MBOX lines and leaves it waiting.
  log.bytes(at, "K>T", "H");
  log.flush(kSecond + 51 * kMilli + ByteLog::kHold);
  EXPECT_EQ(dir.read("log"),
            "     1.000 S>T Hello<0D><0A>\n     1.000 T>K Hello<0D><0A>\n"
            "     1.051 S>T MBOX><0D>\n     1.051 T>K MBOX><0D>\n");
  // A note first writes out what is still held, so the log stays in order of time and no deadline
  // remains.
  log.note(at + kMilli, "connected");
  EXPECT_TRUE(dir.read("log").ends_with("     1.085 K>T H\n     1.086 -- connected\n")) << dir.read("log");
  EXPECT_FALSE(log.next_deadline());
  log.bytes(2 * kSecond, "T>S", std::string(150, 'x'));
  EXPECT_TRUE(dir.read("log").ends_with(" T>S " + std::string(100, 'x') + "\n"))
      << "a full line goes at once";
}

}  // namespace
}  // namespace tncsim
