// The session log's file: stamps, directions, line ends, control bytes,
// waiting lines, and a disk that fails.
#include "core/session_log.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "kit/temp_dir.h"
#include "support/sim_platform.h"

namespace kestav {
namespace {

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

struct SessionLogTest : ::testing::Test {
  kit::TempDir dir;
  std::string path = dir.file("session.log");
  sim::SimPlatform clock;
  SessionLog log;

  void SetUp() override { log.open(path, clock); }
  std::string file() { return read_all(path); }
};

TEST_F(SessionLogTest, LinesCarryTheirTimeAndDirection) {
  log.note("kestav started");
  clock.t = sim::SimPlatform::sec(2.4);
  log.received("cmd:");
  log.sent_line("CONNECT MBOX");
  clock.t = sim::SimPlatform::sec(3);
  log.received("\r\n*** CONNECTED to MBOX\r\n");
  EXPECT_EQ(file(),
            "1995-03-14T12:30:45 * kestav started\n"
            "1995-03-14T12:30:47 < cmd:\n"
            "1995-03-14T12:30:47 > CONNECT MBOX\n"
            "1995-03-14T12:30:48 < *** CONNECTED to MBOX\n");
}

struct LineEndCase {
  const char* name;
  std::vector<std::string> chunks;
  const char* lines;  // the received lines written, without stamps
};

TEST_F(SessionLogTest, LineEndsAndControlBytesAsTheyCame) {
  const LineEndCase cases[] = {
      {"cr lf", {"one\r\ntwo\r\n"}, "one|two|"},
      {"cr only", {"one\rtwo\r"}, "one|two|"},
      {"lf only", {"one\ntwo\n"}, "one|two|"},
      {"lf cr is two ends", {"one\n\rtwo\r"}, "one||two|"},
      {"cr lf cut between reads", {"one\r", "\ntwo\r"}, "one|two|"},
      {"blank lines kept", {"\r\n\r\n"}, "||"},
      {"bell and escape by name", {"a\x07z\x1b[0m\r"}, "a<BEL>z<ESC>[0m|"},
      {"vt ff nul del", {std::string("\x0b\x0c\x00\x7f", 4) + "\r"}, "<VT><FF><NUL><DEL>|"},
      {"code page 437 as utf-8", {"\x82t\xe9\xdb\r"}, "\xc3\xa9t\xce\x98\xe2\x96\x88|"},
  };
  for (const auto& c : cases) {
    kit::TempDir d;
    const std::string p = d.file("x.log");
    SessionLog l;
    l.open(p, clock);
    for (const std::string& chunk : c.chunks) l.received(chunk);
    std::string got;
    std::istringstream in(read_all(p));
    for (std::string line; std::getline(in, line);) {
      ASSERT_GE(line.size(), 21u) << c.name;
      EXPECT_EQ(line.substr(19, 2), " <") << c.name;
      got += line.size() > 21 ? line.substr(22) : "";
      got += '|';
    }
    EXPECT_EQ(got, c.lines) << c.name;
  }
}

TEST_F(SessionLogTest, ALineThatDoesNotEndIsWrittenASecondAfterItsLastByte) {
  log.received("Password:");
  EXPECT_EQ(log.deadline(), SessionLog::kLineWait);
  clock.t = sim::SimPlatform::sec(0.5);
  log.received(" ");
  EXPECT_EQ(log.deadline(), sim::SimPlatform::sec(0.5) + SessionLog::kLineWait);
  clock.t = sim::SimPlatform::sec(1.4);
  log.tick();
  EXPECT_EQ(file(), "");
  clock.t = sim::SimPlatform::sec(1.5);
  log.tick();
  EXPECT_EQ(file(), "1995-03-14T12:30:46 < Password: \n");
  EXPECT_EQ(log.deadline(), std::nullopt);
  log.received("ok\r\r");
  EXPECT_EQ(file(), "1995-03-14T12:30:46 < Password: \n1995-03-14T12:30:46 < ok\n1995-03-14T12:30:46 <\n");
}

TEST_F(SessionLogTest, SyncAndCloseWriteTheLineInHand) {
  log.received("cmd:");
  log.sync();
  EXPECT_EQ(file(), "1995-03-14T12:30:45 < cmd:\n");
  log.received("half");
  log.close();
  EXPECT_EQ(file(), "1995-03-14T12:30:45 < cmd:\n1995-03-14T12:30:45 < half\n");
  EXPECT_FALSE(log.on());
  log.received("after\r");
  EXPECT_EQ(file(), "1995-03-14T12:30:45 < cmd:\n1995-03-14T12:30:45 < half\n");
}

TEST_F(SessionLogTest, AnExistingLogIsAppendedTo) {
  log.note("first run");
  log.close();
  SessionLog again;
  again.open(path, clock);
  again.note("second run");
  again.close();
  EXPECT_EQ(file(), "1995-03-14T12:30:45 * first run\n1995-03-14T12:30:45 * second run\n");
}

TEST_F(SessionLogTest, AFullDiskStopsTheLogAndSaysSoOnce) {
  log.note("fits");
  log.set_disk_fault(Files::DiskFault{.room = 10});
  log.received("this line does not fit\r");
  const std::optional<KError> f = log.take_failure();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->code, err::kDiskFull);
  EXPECT_NE(error_words(*f).find(path), std::string::npos) << error_words(*f);
  EXPECT_FALSE(log.on());
  EXPECT_FALSE(log.take_failure());
  log.sent_line("no more");  // no throw, nothing more written
  const std::string fits = "1995-03-14T12:30:45 * fits\n";
  EXPECT_EQ(file(), fits + std::string("1995-03-14T12:30:45 < this line").substr(0, 10));
}

TEST_F(SessionLogTest, AFailingSyncStopsTheLog) {
  log.note("x");
  log.set_disk_fault(Files::DiskFault{.sync_errno = EIO});
  log.sync();
  const std::optional<KError> f = log.take_failure();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->code, err::kDeviceIoError);
  EXPECT_FALSE(log.on());
}

TEST(SessionLogOpen, AFileThatCannotBeOpenedIsAnErrorInWords) {
  kit::TempDir d;
  sim::SimPlatform clock;
  SessionLog log;
  try {
    log.open(d.file("no/such/folder/x.log"), clock);
    FAIL() << "opened";
  } catch (const KError& e) {
    EXPECT_NE(error_words(e).find("no/such/folder/x.log"), std::string::npos) << error_words(e);
    EXPECT_NE(e.reason, "");
  }
  EXPECT_FALSE(log.on());
}

}  // namespace
}  // namespace kestav
