// SPDX-License-Identifier: GPL-3.0-or-later
// The mailbox station: greeting, help, list, lines kept in received.txt,
// one answer per burst of unknown lines, sign-off, and both YAPP
// directions run against an independent peer through its byte interface.
#include "tncsim/station.h"

#include <gtest/gtest.h>

#include <string>

#include "tncsim/tests/tncsim_dir.h"

namespace tncsim {
namespace {

using tncsim::testing::pattern_bytes;
using tncsim::testing::TempDir;

// Drives a Station directly, without a TNC or real waiting: time is now_, which moves only when a
// test moves it.
class StationTest : public ::testing::Test {
 protected:
  StationTest() : st_(Station::Config{"MBOX", dir_.path(), yapp::Timing{}}) {}
  // Discards the greeting, so the next out() holds only the answer to what the test sends.
  void connect() {
    st_.connected("G4XYZ");
    out();
  }
  void line(const std::string& text) { st_.receive(text + "\r", now_); }
  // The limit of 16 MiB is far above what these tests queue, so one call takes everything.
  std::string out() { return st_.transmit(1u << 24); }
  // Advances the clock and ticks once, with the last argument saying that no more text is on its
  // way; the burst test passes false there to hold the answer back.
  void quiet(Nanos d) {
    now_ += d;
    st_.tick(now_, true, true);
  }

  // dir_ must stay declared before st_, whose initializer already uses its path.
  TempDir dir_;
  Nanos now_ = 0;
  Station st_;
};

TEST_F(StationTest, GreetsTheCaller) {
  st_.connected("G4XYZ");
  EXPECT_EQ(out(), "Hello G4XYZ, this is MBOX, the tncsim mailbox.\rType H for help.\rMBOX>\r");
}

TEST_F(StationTest, HelpInAnyOfItsSpellings) {
  connect();
  for (const char* word : {"H", "help", "?", " Help  "}) {
    line(word);
    const std::string got = out();
    EXPECT_EQ(got.rfind("Commands of MBOX:\r", 0), 0u) << word << ": " << got;
    EXPECT_NE(got.find("  D name "), std::string::npos) << word;
    EXPECT_TRUE(got.ends_with("MBOX>\r")) << word;
  }
}

TEST_F(StationTest, ListsItsFilesWithSizesButNotHiddenOnesOrFolders) {
  connect();
  // The command is itself a kept line: "L" and its newline make the 2 bytes listed. The later
  // "list" adds 5, hence 7.
  line("L");  // kept in received.txt before the list is made
  EXPECT_EQ(out(), "Files at MBOX:\r  received.txt                       2\r1 file.\rMBOX>\r");
  dir_.write("b.txt", std::string(1234, 'b'));
  dir_.write("A.BIN", "x");
  dir_.write(".hidden", "h");
  std::filesystem::create_directory(dir_.path() / "sub");
  line("list");
  EXPECT_EQ(out(),
            "Files at MBOX:\r"
            "  A.BIN                              1\r"
            "  b.txt                           1234\r"
            "  received.txt                       7\r"
            "3 files.\rMBOX>\r");
}

TEST_F(StationTest, KeepsEveryLineAndAnswersABurstOnce) {
  connect();
  // CR LF ends one line, not two, so this makes two lines and "third" brings the count to 3.
  st_.receive("first line\r\nsecond\r", now_);
  line("third");
  EXPECT_EQ(out(), "") << "no answer while the burst goes on";
  // One nanosecond short of the quiet time; the step below completes it.
  quiet(Station::Config{}.reply_quiet - 1);
  EXPECT_EQ(out(), "");
  now_ += 1;
  st_.tick(now_, true, false);
  EXPECT_EQ(out(), "") << "more is on its way";
  st_.tick(now_, true, true);
  EXPECT_EQ(out(), "3 lines received, kept in received.txt.\rMBOX>\r");
  // A burst of a single unknown line is quoted back instead of counted.
  line("what");
  quiet(Station::Config{}.reply_quiet);
  EXPECT_EQ(out(), "Unknown command: what. Type H for help.\rMBOX>\r");
  EXPECT_EQ(dir_.read("received.txt"), "first line\nsecond\nthird\nwhat\n");
}

TEST_F(StationTest, ACommandEndsTheBurstFirst) {
  connect();
  line("text");
  // No time passes between the two lines, so it is the command, not the quiet time, that brings
  // out the answer to "text", and it comes ahead of the help.
  line("H");
  const std::string got = out();
  EXPECT_EQ(got.rfind("Unknown command: text. Type H for help.\rMBOX>\rCommands of MBOX:\r", 0), 0u) << got;
}

TEST_F(StationTest, SignsOffAndAsksForTheLinkToDrop) {
  connect();
  EXPECT_FALSE(st_.wants_disconnect());
  line("b");
  EXPECT_EQ(out(), "73 de MBOX. Bye.\r");
  // The station only asks; the request stands until disconnected() clears it.
  EXPECT_TRUE(st_.wants_disconnect());
  st_.disconnected();
  EXPECT_FALSE(st_.wants_disconnect());
}

TEST_F(StationTest, DownloadRefusals) {
  connect();
  dir_.write("ok.txt", "x");
  // ok.txt exists, but a name with a path in front of it does not reach it. "." exists too, but is
  // a folder. The 260 letters exceed the 255 bytes that common file systems allow in a name, so
  // the lookup itself fails; a null answer means that only the start of the reply is compared.
  const struct {
    std::string line;
    const char* answer;
  } cases[] = {
      {"D", "Usage: D name\rMBOX>\r"},
      {"D missing.txt", "No such file: missing.txt\rMBOX>\r"},
      {"D ../ok.txt", "No such file: ../ok.txt\rMBOX>\r"},
      {"D .", "No such file: .\rMBOX>\r"},
      {"D " + std::string(260, 'n'), nullptr},
  };
  for (const auto& c : cases) {
    line(c.line);
    if (c.answer)
      EXPECT_EQ(out(), c.answer) << c.line;
    else
      EXPECT_EQ(out().rfind("No such file: ", 0), 0u) << "a name that long is no file here";
    EXPECT_EQ(st_.mode(), Station::Mode::Lines);
  }
}

// The caller's side of a download: a receiver that sees what the station
// sends and whose answers go back.
void run_download(Station& st, yapp::Receiver& r, Nanos& now) {
  // At most 2000 rounds of 50 ms, 100 seconds of virtual time, so a stalled transfer ends the loop
  // and shows up in the state checked by the caller.
  for (int i = 0; i < 2000 && !r.finished(); ++i) {
    now += 50 * kMilli;
    st.tick(now, true, true);
    r.receive(st.transmit(1u << 24), now);
    st.receive(r.take_output(), now);
  }
}

TEST_F(StationTest, DownloadSendsTheFileByYappAfterTheRequestLine) {
  const std::string data = pattern_bytes(3000);
  dir_.write("Data.Bin", data);
  connect();
  line("D DATA.BIN");  // the case of the name does not matter
  EXPECT_EQ(
      out(),
      "Sending Data.Bin (3000 bytes) by YAPP.\rStart YAPPD now; the line it sends starts the transfer.\r");
  EXPECT_EQ(st_.mode(), Station::Mode::SendArmed);
  // The request only arms the transfer. Any next line starts it, whatever its text.
  line("send it");
  EXPECT_EQ(st_.mode(), Station::Mode::Sending);
  yapp::Receiver r(yapp::Timing{}, now_);
  run_download(st_, r, now_);
  ASSERT_EQ(r.state(), yapp::Receiver::State::Done) << r.failure();
  EXPECT_EQ(r.name(), "Data.Bin");
  EXPECT_EQ(r.data(), data);
  // The loop stops as soon as the receiver is done, so the station gets one more tick to finish
  // its own side.
  st_.tick(now_, true, true);
  EXPECT_EQ(st_.mode(), Station::Mode::Lines);
  line("H");
  EXPECT_EQ(out().rfind("Commands of MBOX:", 0), 0u) << "back to commands";
}

TEST_F(StationTest, ATextLineInsteadOfYappCancelsTheTransfer) {
  dir_.write("f", "x");
  connect();
  line("D f");
  EXPECT_EQ(out().rfind("Sending f (1 byte) by YAPP.\r", 0), 0u);
  line("go");
  // After this wait the station sends its YAPP opening, the bytes 05 01. The text line that comes
  // back instead cancels the transfer and is then still carried out as a command.
  quiet(yapp::Timing{}.first_si);
  EXPECT_EQ(out(), "\x05\x01");
  line("L");
  const std::string got = out();
  EXPECT_EQ(got.rfind("YAPP transfer cancelled.\rFiles at MBOX:\r", 0), 0u) << got;
  EXPECT_EQ(st_.mode(), Station::Mode::Lines);
}

// The caller's side of an upload.
void run_upload(Station& st, yapp::Sender& s, Nanos& now) {
  // In each round the sender's bytes reach the station before its tick, and the station's reply
  // goes back at the same virtual time.
  for (int i = 0; i < 2000 && !s.finished(); ++i) {
    now += 50 * kMilli;
    s.tick(now, true);
    st.receive(s.take_output(), now);
    st.tick(now, true, true);
    s.receive(st.transmit(1u << 24), now);
  }
}

TEST_F(StationTest, UploadStoresTheFileAndReportsWithTheNextLine) {
  dir_.write("UP.TXT", "already here");
  connect();
  line("U");
  EXPECT_EQ(out(), "Ready to receive a file by YAPP. Start YAPPU now.\r");
  const std::string data = pattern_bytes(1000);
  // The sender gives a full DOS path. Only its last part names the stored file, while the report
  // repeats the path as sent.
  yapp::Sender s("C:\\KESTAV\\UP.TXT", data, yapp::Timing{}, now_);
  run_upload(st_, s, now_);
  ASSERT_EQ(s.state(), yapp::Sender::State::Done) << s.failure();
  EXPECT_EQ(dir_.read("UP-1.TXT"), data) << "stored under its last name part, beside the older file";
  EXPECT_EQ(dir_.read("UP.TXT"), "already here");
  EXPECT_EQ(st_.mode(), Station::Mode::Lines);
  // The report waits for a line from the caller, and an empty one is enough. It is kept as well,
  // which is the second newline in received.txt.
  line("");
  EXPECT_EQ(out(), "Received C:\\KESTAV\\UP.TXT (1000 bytes), stored as UP-1.TXT.\rMBOX>\r");
  EXPECT_EQ(dir_.read("received.txt"), "U\n\n") << "the transfer's bytes are not kept as lines";
}

TEST_F(StationTest, ADroppedLinkEndsATransfer) {
  connect();
  line("U");
  out();
  st_.receive("\x05\x01", now_);
  // The answer shows that the transfer was under way when the link dropped. Afterwards nothing may
  // be left queued.
  EXPECT_EQ(out(), "\x06\x01");
  st_.disconnected();
  EXPECT_EQ(st_.mode(), Station::Mode::Lines);
  EXPECT_EQ(st_.tx_pending(), 0u);
}

TEST(StationNames, ReceivedNamesAreMadeSafe) {
  TempDir dir;
  dir.write("TAKEN.TXT", "");
  dir.write("TAKEN-1.TXT", "");
  dir.write("NOEXT", "");
  // What follows the last slash, backslash or colon is the name. A leading dot becomes "_", which
  // is why ".." turns into "_.", and so does a control character. An empty rest becomes yapp.bin.
  // If the name is taken, the first free number goes before the extension: TAKEN.TXT and
  // TAKEN-1.TXT exist, so TAKEN-2.TXT is next.
  const struct {
    const char* sent;
    const char* stored;
  } cases[] = {
      {"FILE.TXT", "FILE.TXT"},
      {"C:\\DIR\\FILE.TXT", "FILE.TXT"},
      {"../../etc/passwd", "passwd"},
      {"A:B.TXT", "B.TXT"},
      {".profile", "_profile"},
      {"..", "_."},
      {"", "yapp.bin"},
      {"dir/", "yapp.bin"},
      {"TAB\tNAME", "TAB_NAME"},
      {"TAKEN.TXT", "TAKEN-2.TXT"},
      {"NOEXT", "NOEXT-1"},
  };
  for (const auto& c : cases) EXPECT_EQ(Station::store_name(dir.path(), c.sent), c.stored) << c.sent;
}

}  // namespace
}  // namespace tncsim
