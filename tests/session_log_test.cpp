// SPDX-License-Identifier: GPL-3.0-or-later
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

// Reads in binary so that line ends are compared exactly as written. A file that cannot be opened
// reads as an empty string.
std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Gives each test an open log in its own folder and a clock that moves only when the test sets
// clock.t. The log goes on reading that clock after open(), and a stamp at time zero is 12:30:45.
// Members are destroyed in reverse order, so the log goes before the clock it reads and the folder
// that holds its file.
struct SessionLogTest : ::testing::Test {
  kit::TempDir dir;
  std::string path = dir.file("session.log");
  sim::SimPlatform clock;
  SessionLog log;

  void SetUp() override { log.open(path, clock); }
  std::string file() { return read_all(path); }
};

// "cmd:" has no line end yet, but a sent line writes it out first, which keeps the two directions
// in order. The CR LF that arrives later belongs to that line already written and so adds no blank
// one. Stamps drop the fraction: 2.4 seconds gives :47.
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
  // Each written line is followed by a bar, so "||" means two blank lines and "one||two|" has a
  // blank one in the middle.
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
    // A new file and a new log for each case, because a CR at the end of one case would otherwise
    // affect how an LF at the start of the next is read.
    kit::TempDir d;
    const std::string p = d.file("x.log");
    SessionLog l;
    l.open(p, clock);
    for (const std::string& chunk : c.chunks) l.received(chunk);
    std::string got;
    std::istringstream in(read_all(p));
    for (std::string line; std::getline(in, line);) {
      // 21 characters are the stamp, a space and the mark, which is all a blank line has. Stopping
      // here also keeps the substr() below within the line.
      ASSERT_GE(line.size(), 21u) << c.name;
      EXPECT_EQ(line.substr(19, 2), " <") << c.name;
      // With text present, a space follows the mark and the text begins at position 22.
      got += line.size() > 21 ? line.substr(22) : "";
      got += '|';
    }
    EXPECT_EQ(got, c.lines) << c.name;
  }
}

// In the station's code page: characters cut across reads written whole, a
// line end breaking one off, bytes that are no character as their code
// page 437 glyphs, controls by name, sent lines in the code page too.
TEST_F(SessionLogTest, TextInTheStationsCodePage) {
  struct Case {
    CodePage cp;
    std::vector<std::string> chunks;
    std::string sent;
    const char* lines;
  };
  // In UTF-8, an incomplete character is held until the next read: C3 then A9 gives one é. If a
  // line end or a control byte comes instead, the held bytes are written as code page 437 glyphs,
  // so C3 before CR becomes U+251C. The Latin1 case takes 80 as the euro sign, as Windows-1252
  // does, and 81, which has no character there, falls back to the 437 glyph ü.
  const Case cases[] = {
      {CodePage::Utf8, {"caf\xc3", "\xa9 \xe2\x82", "\xac \xe4\xb8\xad\r\n"}, "", "caf\u00e9 \u20ac \u4e2d|"},
      {CodePage::Utf8, {"\xc3\r\xa9\xff\a\r"}, "", "\u251c|\u2310\u00a0<BEL>|"},
      {CodePage::Utf8, {"\xe2\x82\x1b[m\r"}, "", "\u0393\u00e9<ESC>[m|"},
      {CodePage::Utf8, {}, "\xd0\x96\xc3", "\u0416\u251c|"},
      {CodePage::Latin1, {"\xe9\x80\x81\r"}, "\xe9", "\u00e9\u20ac\u00fc|\u00e9|"},
      {CodePage::Cp437, {"\xc3\xa9\r"}, "", "\u251c\u2310|"},
  };
  for (const Case& c : cases) {
    kit::TempDir d;
    const std::string p = d.file("x.log");
    SessionLog l;
    l.open(p, clock);
    // Set before the first byte, so the whole case is decoded in one code page.
    l.set_code_page(c.cp);
    for (const std::string& chunk : c.chunks) l.received(chunk);
    if (!c.sent.empty()) l.sent_line(c.sent);
    std::string got;
    std::istringstream in(read_all(p));
    for (std::string line; std::getline(in, line);) got += (line.size() > 21 ? line.substr(22) : "") + "|";
    EXPECT_EQ(got, c.lines) << c.lines;
  }
}

TEST_F(SessionLogTest, ACharacterCutOffAtTheEndIsWrittenAsItsBytes) {
  log.set_code_page(CodePage::Utf8);
  log.received("ok \xe2\x82");
  // Two bytes of a three-byte character are in hand. The sync does not wait for the third but
  // writes them as two separate glyphs.
  log.sync();
  EXPECT_EQ(file(), "1995-03-14T12:30:45 < ok \u0393\u00e9\n");
}

TEST_F(SessionLogTest, ALineThatDoesNotEndIsWrittenASecondAfterItsLastByte) {
  log.received("Password:");
  EXPECT_EQ(log.deadline(), SessionLog::kLineWait);
  clock.t = sim::SimPlatform::sec(0.5);
  log.received(" ");
  // Every new byte restarts the wait: the space at 0.5 s moves the deadline from 1 s to 1.5 s. The
  // tick at 1.4 s is thus too early, and the one at exactly 1.5 s writes the line.
  EXPECT_EQ(log.deadline(), sim::SimPlatform::sec(0.5) + SessionLog::kLineWait);
  clock.t = sim::SimPlatform::sec(1.4);
  log.tick();
  EXPECT_EQ(file(), "");
  clock.t = sim::SimPlatform::sec(1.5);
  log.tick();
  // The stamp is :46, although the first byte came at :45.
  EXPECT_EQ(file(), "1995-03-14T12:30:46 < Password: \n");
  // With nothing in hand there is no deadline, so a caller has no reason to wake up for the log.
  EXPECT_EQ(log.deadline(), std::nullopt);
  log.received("ok\r\r");
  // The second CR ends an empty line, written as the mark without a trailing space.
  EXPECT_EQ(file(), "1995-03-14T12:30:46 < Password: \n1995-03-14T12:30:46 < ok\n1995-03-14T12:30:46 <\n");
}

TEST_F(SessionLogTest, SyncAndCloseWriteTheLineInHand) {
  log.received("cmd:");
  log.sync();
  EXPECT_EQ(file(), "1995-03-14T12:30:45 < cmd:\n");
  // After a sync the next bytes begin a line with its own stamp; they do not continue "cmd:".
  log.received("half");
  log.close();
  EXPECT_EQ(file(), "1995-03-14T12:30:45 < cmd:\n1995-03-14T12:30:45 < half\n");
  EXPECT_FALSE(log.on());
  // A closed log ignores what it is given, so callers need not ask on() first.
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
  // The fault is set after the first line is written, so that line is whole and only the next one
  // runs out of room.
  log.set_disk_fault(Files::DiskFault{.room = 10});
  log.received("this line does not fit\r");
  const std::optional<KError> f = log.take_failure();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->code, err::kDiskFull);
  EXPECT_NE(error_words(*f).find(path), std::string::npos) << error_words(*f);
  EXPECT_FALSE(log.on());
  // Taking the failure clears it, so it is reported once even though the log stays off.
  EXPECT_FALSE(log.take_failure());
  log.sent_line("no more");  // no throw, nothing more written
  const std::string fits = "1995-03-14T12:30:45 * fits\n";
  // The ten bytes that had room stay in the file: the cut line is left as "1995-03-14", with no
  // line end.
  EXPECT_EQ(file(), fits + std::string("1995-03-14T12:30:45 < this line").substr(0, 10));
}

TEST_F(SessionLogTest, AFailingSyncStopsTheLog) {
  log.note("x");
  // Writing still works here and only the sync fails, with EIO, which must come out as a device
  // error and stop the log just as a failed write does.
  log.set_disk_fault(Files::DiskFault{.sync_errno = EIO});
  log.sync();
  const std::optional<KError> f = log.take_failure();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->code, err::kDeviceIoError);
  EXPECT_FALSE(log.on());
}

// Uses no fixture, since the log must not be open beforehand. open() does not create the missing
// folders; it throws, with the path in the words and a reason filled in, and leaves the log off.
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
