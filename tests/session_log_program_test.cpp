// SPDX-License-Identifier: GPL-3.0-or-later
// The session log kept by the whole program: what was received and sent,
// in order, across a restart, and a log whose disk fills up.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <vector>

#include "program/main_loop.h"
#include "support/kestav_fixture.h"
#include "support/yapp_sender_peer.h"

namespace kestav::testing {
namespace {

using sim::SimPlatform;

// Runs the whole program against the simulated platform w with the session log already open, then
// reads the log back from disk. Scripted keys and TNC bytes go in through w, run() or main_loop()
// carries them through the program, and lines() gives what was logged in file order. A line still
// in hand is missing from the file until the log is closed or synced, so each test that calls
// lines() does one of these first.
class SessionLogProgramTest : public KestavTest {
 protected:
  std::string log_path = temp.file("session.log");
  // The log must be open before run(), because the tests expect the lines start-up sends, such as
  // MYCALL, to be in it. It takes its time from w, so stamps follow simulated time.
  void SetUp() override { app.log.open(log_path, w); }

  // The log's lines without their stamps; each stamp checked for its form.
  std::vector<std::string> lines() {
    std::vector<std::string> out;
    std::istringstream in(read_file("session.log"));
    // The text after the direction mark is optional: a blank line is logged as the mark alone,
    // with no space after it.
    static const std::regex stamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d [<>*]( .*)?)");
    for (std::string line; std::getline(in, line);) {
      EXPECT_TRUE(std::regex_match(line, stamp)) << line;
      // The stamp is 19 characters and a space follows it, so position 20 is the direction mark:
      // "1995-03-14T12:30:45 > HELLO" becomes "> HELLO".
      out.push_back(line.substr(20));
    }
    return out;
  }
  static bool has(const std::vector<std::string>& v, const std::string& line) {
    return std::find(v.begin(), v.end(), line) != v.end();
  }
};

TEST_F(SessionLogProgramTest, TypedLinesAndReceivedTextInTheOrderTheyHappened) {
  write_config("MYCALL A\r\n");
  Nanos prompt_at = -1, prompt_logged_at = -1, answer_at = -1;
  w.on_present = [&](SimPlatform& p, const Screen&) {
    // Looks at the file itself each time the screen is presented, so the time kept is when the
    // prompt was first seen on disk, not when it arrived. The -1 means not seen yet and keeps
    // later presents from moving the time.
    if (prompt_logged_at < 0 && read_file("session.log").find("< Password:") != std::string::npos)
      prompt_logged_at = p.t;
  };
  w.script([&](SimPlatform& p) {
    prompt_at = p.t + SimPlatform::sec(2);
    answer_at = p.t + SimPlatform::sec(4);
    p.type("HELLO\r");
    // One read with three kinds of line end: CR LF counts as one, a lone LF ends "line two", and
    // the final CR ends the line with the bell.
    p.tnc_sends_at(p.t + SimPlatform::sec(1), "cmd:\r\nline two\n\x07rang\r");
    p.tnc_sends_at(prompt_at, "Password:");
    p.type_at(answer_at, "secret\r");
  });
  w.script([](SimPlatform& p) { p.type("EXIT\r"); });
  ASSERT_EQ(run(), 0);
  app.log.close();
  const std::vector<std::string> got = lines();
  const std::vector<std::string> want_in_order = {"> MYCALL A",  "> HELLO",     "< cmd:",  "< line two",
                                                  "< <BEL>rang", "< Password:", "> secret"};
  // Walks the log once and moves on only when the next wanted line turns up. Other lines may stand
  // between, but a missing or misplaced one leaves the count short of the full seven.
  size_t at = 0;
  for (const std::string& line : got)
    if (at < want_in_order.size() && line == want_in_order[at]) ++at;
  EXPECT_EQ(at, want_in_order.size())
      << "missing or out of order: " << want_in_order[std::min(at, want_in_order.size() - 1)] << "\n"
      << read_file("session.log");
  // The prompt went into the file a second after it came, while the
  // program waited for the answer.
  EXPECT_GE(prompt_logged_at, prompt_at + SessionLog::kLineWait);
  // The answer is typed two seconds after the prompt, so a prompt written only when the answer
  // forced it out would miss this bound.
  EXPECT_LT(prompt_logged_at, prompt_at + SessionLog::kLineWait + SimPlatform::sec(0.1));
  EXPECT_LT(prompt_logged_at, answer_at);
}

TEST_F(SessionLogProgramTest, ARestartIsNotedAndTheLogGoesOn) {
  write_config("MYCALL A\r\n");
  w.script([](SimPlatform& p) {
    p.type("first\r");
    const Nanos gone = p.t + SimPlatform::sec(1);
    // The port goes away one second after "first" is typed and is back two seconds later, which
    // makes the program start again within the same run().
    p.unplug_at(gone, gone + SimPlatform::sec(2));
  });
  w.script([](SimPlatform& p) { p.type("after\rEXIT\r"); });
  ASSERT_EQ(run(), 0);
  app.log.close();
  const std::vector<std::string> got = lines();
  const auto pos = [&](const std::string& l) { return std::find(got.begin(), got.end(), l) - got.begin(); };
  // Checked before the positions are compared, since pos() gives got.size() for a line that is
  // absent.
  ASSERT_TRUE(has(got, "* starting again")) << read_file("session.log");
  EXPECT_LT(pos("> first"), pos("* starting again"));
  EXPECT_LT(pos("* starting again"), pos("> after"));
  // Start-up sends the configuration's lines again, so MYCALL is logged once for each of the two
  // starts.
  EXPECT_EQ(std::count(got.begin(), got.end(), "> MYCALL A"), 2);
}

TEST_F(SessionLogProgramTest, AFullDiskStopsTheLogButNotTheSession) {
  write_config();
  bool shown = false;
  w.on_present = [&](SimPlatform&, const Screen& s) {
    for (int r = 1; r <= Screen::kRows; ++r)
      shown = shown || s.row_text(r).find("Session log stopped") != std::string::npos;
  };
  // Room for 40 bytes cannot hold the typed lines: "> one" with its stamp and line end takes 26,
  // and "> two" as many again. The log therefore fails early while the session still has lines to
  // send.
  app.log.set_disk_fault(Files::DiskFault{.room = 40});
  w.script([](SimPlatform& p) {
    p.type("one\rtwo\rthree\r");
    p.tnc_sends_at(p.t + SimPlatform::sec(1), "still here\r");
  });
  w.script([](SimPlatform& p) { p.type("EXIT\r"); });
  ASSERT_EQ(run(), 0);
  EXPECT_NE(w.sent.find("three\r"), std::string::npos);
  EXPECT_FALSE(app.log.on());
  // Said on the screen, and kept for the terminal after the end.
  EXPECT_TRUE(shown);
  bool logged = false;
  for (const std::string& l : w.error_log().lines())
    logged = logged || l.find("session.log") != std::string::npos;
  EXPECT_TRUE(logged);
}

// A YAPP download and a POST: what they did is noted, the download's data
// is not in the log, the posted lines are (they went over the air).
TEST_F(SessionLogProgramTest, TransfersAreNotedAndTheirDataIsNotLogged) {
  ready();
  sim::YappSenderPeer::Options o;
  o.name = "DATA.BIN";
  // 300 filler bytes and a 14-byte marker make the 314 in the log's note. The marker is what the
  // test later searches the log for.
  o.data = std::string(300, 'Q') + "secret-payload";
  {
    // The sending peer lives only in this block, so it is gone before POST uses the same port.
    sim::YappSenderPeer peer(w, o);
    w.type("YAPPD\rSEND DATA.BIN\r");
    EXPECT_FALSE(step([&] { main_loop(app); }));
  }
  ASSERT_EQ(read_file("DATA.BIN"), o.data);
  write_file("NOTES.TXT", "first line\r\nsecond line\r\n");
  w.type("POST\rNOTES.TXT\r");
  EXPECT_FALSE(step([&] { main_loop(app); }));
  // The program has not ended and the log is still open, so lines in hand must be written out
  // before the file is read.
  app.log.sync();
  const std::vector<std::string> got = lines();
  EXPECT_TRUE(has(got, "> SEND DATA.BIN")) << read_file("session.log");
  EXPECT_TRUE(has(got, "* YAPP download DATA.BIN: 314 of 314 bytes, complete, kept as DATA.BIN"))
      << read_file("session.log");
  EXPECT_EQ(read_file("session.log").find("secret-payload"), std::string::npos) << read_file("session.log");
  EXPECT_TRUE(has(got, "> first line")) << read_file("session.log");
  EXPECT_TRUE(has(got, "> second line")) << read_file("session.log");
  // The file holds 25 bytes but 23 are sent, because each CR LF goes out as a single CR: 11 bytes
  // for the first line and 12 for the second.
  EXPECT_TRUE(has(got, "* POST NOTES.TXT: 23 bytes sent, complete")) << read_file("session.log");
}

}  // namespace
}  // namespace kestav::testing
