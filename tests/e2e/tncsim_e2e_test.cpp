// SPDX-License-Identifier: GPL-3.0-or-later
// The real kestav binary in a terminal emulator against tncsim, the
// simulated TNC and mailbox station: start-up as the TNC's byte log shows
// it, typed lines and macros answered by the station, posting under XOFF/XON
// on a slow link, recording, YAPP in both directions compared byte for
// byte, and the screen put back after each full-screen view.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/tncsim_session.h"

namespace kestav::e2e {
namespace {

using namespace std::string_literals;

// Every byte value, in an order that differs from block to block.
std::string binary_bytes(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>((i * 13 + i / 256 * 5) & 0xFF));
  return s;
}

// The screen as text and colours, to see that a view put it back exactly.
// A blank shows no foreground colour, so only the background counts there.
struct ScreenShot {
  std::string text;
  std::vector<Color> fg, bg;
  std::pair<int, int> cursor;
  static ScreenShot of(const Terminal& t) {
    ScreenShot s{t.screen_text(), {}, {}, t.cursor()};
    for (int r = 1; r <= t.rows(); ++r)
      for (int c = 1; c <= t.cols(); ++c) {
        s.fg.push_back(t.cell_text(r, c) == " " ? Color{} : t.fg(r, c));
        s.bg.push_back(t.bg(r, c));
      }
    return s;
  }
  bool operator==(const ScreenShot&) const = default;
  // Where another shot differs from this one, for failure messages.
  std::string diff(const ScreenShot& o, int cols) const {
    std::string out;
    if (text != o.text) out += "text differs\n" + text + "---\n" + o.text;
    if (cursor != o.cursor)
      out += "cursor " + std::to_string(cursor.first) + "," + std::to_string(cursor.second) + " now " +
             std::to_string(o.cursor.first) + "," + std::to_string(o.cursor.second) + "\n";
    for (size_t i = 0; i < fg.size() && i < o.fg.size(); ++i)
      if (fg[i] != o.fg[i] || bg[i] != o.bg[i]) {
        out += "colours at " + std::to_string(i / cols + 1) + "," + std::to_string(i % cols + 1) + ": " +
               fg[i].str() + " on " + bg[i].str() + ", now " + o.fg[i].str() + " on " + o.bg[i].str() + "\n";
        break;
      }
    return out;
  }
};

class TncsimE2E : public ::testing::Test, public TncsimSession {
 protected:
  TncsimE2E() : TncsimSession("tncsim") {}
};

TEST_F(TncsimE2E, StartUpWakesTheTncAndSendsTheInitialisationLinesOneByOne) {
  start({"F1 H\r\nfA help list\r\nMYCALL G4XYZ\r\nPACLEN 255\r\nc mbox\r\n", {"--baud", "9600"}, "B\r\n"});
  // The wake-up blank, the empty command line, each body line (a macro or
  // label line as an empty line) in order.
  ASSERT_TRUE(wait_for_stream("K>T", " \r\r\r\rMYCALL G4XYZ\rPACLEN 255\rc mbox\r"s)) << log();
  ASSERT_TRUE(wait_for_text("Hello G4XYZ, this is MBOX, the tncsim mailbox.")) << t().screen_text();
  EXPECT_EQ(tnc_->stream("K>T"), " \r\r\r\rMYCALL G4XYZ\rPACLEN 255\rc mbox\r") << "nothing else was sent";
  const std::string answers = tnc_->stream("T>K");
  EXPECT_NE(answers.find("MYCALL was NOCALL\r\nMYCALL now G4XYZ\r\ncmd:"), std::string::npos) << answers;
  EXPECT_NE(answers.find("PACLEN was 128\r\nPACLEN now 255\r\ncmd:"), std::string::npos) << answers;
  EXPECT_NE(answers.find("*** CONNECTED to MBOX\r\n"), std::string::npos) << answers;
  // The TNC's answers are on the screen below the lines that were sent.
  EXPECT_TRUE(t().contains("MYCALL now G4XYZ")) << t().screen_text();
  EXPECT_TRUE(t().contains("*** CONNECTED to MBOX")) << t().screen_text();
  // The lines were sent one at a time, each after the answer to the one before.
  const std::string text = log();
  const size_t sent_paclen = text.find("K>T PACLEN 255<0D>");
  const size_t answer_mycall = text.find("T>K MYCALL now G4XYZ");
  ASSERT_NE(sent_paclen, std::string::npos);
  EXPECT_LT(answer_mycall, sent_paclen) << text;

  // EXIT sends KESTAV.END's line: B to the station, which signs off.
  exit_and_see_the_station_sign_off();
  EXPECT_TRUE(tnc_->stream("K>T").ends_with("c mbox\rB\r")) << "EXIT itself is not sent";
}

TEST_F(TncsimE2E, TypedLineAndMacroAreAnsweredByTheStation) {
  start_connected("F2 CMD^MYCALL^CONV^L\r\n");
  write(station_ / "NEWS.TXT", "news");
  t().send("H\r");
  ASSERT_TRUE(wait_for_stream("T>S", "H\r")) << log();
  ASSERT_TRUE(wait_for_text("Commands of MBOX:")) << t().screen_text();
  ASSERT_TRUE(wait_for_text("Any other text is kept in received.txt.")) << t().screen_text();

  t().send("\x1bOQ");  // F2: the TNC's command mode, a command, converse again, and L to the station
  // CMD is a line of its own: byte 3 and CR.
  ASSERT_TRUE(wait_for_stream("K>T", "\x03\rMYCALL\rCONV\rL\r"s)) << log();
  ASSERT_TRUE(wait_for_text("MYCALL NOCALL")) << t().screen_text();
  ASSERT_TRUE(wait_for_text("NEWS.TXT")) << t().screen_text();
  EXPECT_TRUE(t().contains("Files at MBOX:"));
  EXPECT_EQ(tnc_->stream("T>S").find("MYCALL"), std::string::npos) << "the command stayed in the TNC";
}

TEST_F(TncsimE2E, ClockCommandsSetTheTncClockToTheSecondAndToTheMinute) {
  start({"", {"--baud", "9600"}});
  ASSERT_TRUE(wait_for_stream("K>T", " \r\r"s)) << log();
  // The TNC shows the time it was given as mm/dd/yy hh:mm:ss.
  auto shown = [](const std::string& digits) {
    const std::string ss = digits.size() == 12 ? digits.substr(10, 2) : "00";
    return digits.substr(2, 2) + "/" + digits.substr(4, 2) + "/" + digits.substr(0, 2) + " " +
           digits.substr(6, 2) + ":" + digits.substr(8, 2) + ":" + ss;
  };
  const struct {
    const char* word;
    size_t digits;
  } cases[] = {{"DAYTIME", 12}, {"datetime", 10}};
  for (const auto& c : cases) {
    const size_t from = tnc_->stream("K>T").size();
    t().send(std::string(c.word) + "\r");
    std::string sent;
    ASSERT_TRUE(t().wait_for([&] {
      sent = tnc_->stream("K>T").substr(from);
      return sent.find('\r') != std::string::npos;
    })) << log();
    sent.resize(sent.find('\r'));
    ASSERT_EQ(sent.size(), 8 + c.digits) << c.word << ": " << sent;
    ASSERT_EQ(sent.substr(0, 8), "DAYTIME ");
    const std::string digits = sent.substr(8);
    EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << sent;
    ASSERT_TRUE(wait_for_stream("T>K", "DAYTIME now " + shown(digits) + "\r\ncmd:")) << tnc_->stream("T>K");
    ASSERT_TRUE(wait_for_text("DAYTIME now " + shown(digits))) << t().screen_text();
  }
}

TEST_F(TncsimE2E, PostingOnASlowLinkWaitsForXonAndTheFileArrivesWhole) {
  // The radio carries 480 bytes a second, half what the line does, and the
  // TNC says XOFF at 200 bytes waiting.
  // The TNC's echo off: echoed lines would arrive after the posting and
  // scroll its closing notice away.
  start({"ECHO OFF\r\nc mbox\r\n", {"--baud", "4800", "--buffer", "200"}});
  ASSERT_TRUE(wait_for_text("MBOX>")) << t().screen_text();
  const PostText text = post_text(2500);
  post("POST.TXT", text.file);
  ASSERT_TRUE(wait_for_stream("K>T",
                              "\x03"
                              "FLOW ON\rXOFF $13\rXON  $11\rCONV\r"s))
      << log();
  ASSERT_TRUE(wait_for_text("END OFF FILE", milliseconds(40000))) << t().screen_text();
  EXPECT_TRUE(t().wait_for_text("FILE  SENT")) << t().screen_text();
  // Everything the station received, as lines: the file.
  ASSERT_TRUE(t().wait_for([&] { return read_file(station_ / "received.txt") == text.lines; })) << log();
  // The TNC said XOFF when its buffer filled and XON once the radio had
  // taken the text.
  EXPECT_TRUE(wait_for_xoff_then_xon()) << tnc_->stream("T>K");
  const std::string posted = tnc_->stream("K>T");
  EXPECT_EQ(posted.find("\n"), std::string::npos) << "line ends are CR alone";
  EXPECT_NE(posted.find("Line 1: the quick brown fox jumps over the lazy dog.\rLine 2: "), std::string::npos);
}

TEST_F(TncsimE2E, PostingToATncOnASlowLineStopsWithinAFifoOfEachXoff) {
  post_to_a_tnc_on_a_slow_line();
}

TEST_F(TncsimE2E, RecordingKeepsTheStationsAnswerInAFile) {
  start_connected();
  t().send("SAVE\r");
  answer_prompt("File Name to Record in to :- ", "HELP.REC");
  answer_prompt("Message to be sent to TNC :- ", "H");
  answer_prompt("Are you ready ? ", "");
  ASSERT_TRUE(wait_for_stream("T>S", "H\r")) << log();
  ASSERT_TRUE(wait_for_stream("S>T", "Any other text is kept in received.txt.\rMBOX>\r")) << log();
  ASSERT_TRUE(wait_for_text("MBOX>")) << t().screen_text();
  t().send("\x02");  // CTRL-B
  ASSERT_TRUE(wait_for_text("[ Save session closed ]")) << t().screen_text();
  ASSERT_TRUE(t().wait_for([&] { return find_file(pc_, "HELP.REC").has_value(); })) << t().screen_text();
  const std::string rec = read_file(*find_file(pc_, "HELP.REC"));
  // CR becomes CR LF on disk; the TNC's own LF follows as it came.
  EXPECT_NE(rec.find("Commands of MBOX:\r\n\n  H           this list\r\n\n"), std::string::npos) << rec;
  EXPECT_TRUE(rec.ends_with("MBOX>\r\n\n\r\n[ ABORTED via keyboard ]\r\n")) << rec;
  EXPECT_FALSE(find_file(pc_, "TEMP.FIL")) << "renamed, not copied";
}

TEST_F(TncsimE2E, YappDownloadBringsTheFileByteForByte) {
  start_connected();
  const std::string data = binary_bytes(5000);
  write(station_ / "DATA.BIN", data);
  t().send("D DATA.BIN\r");
  ASSERT_TRUE(wait_for_text("Start YAPPD now")) << t().screen_text();
  t().send("YAPPD\r");
  answer_prompt("Text to send to sender :- ", "go");
  ASSERT_TRUE(wait_for_stream("K>T", "go\r\x03streamev off\r8 on\rUSERS 1\rTRANS\r"s)) << log();
  ASSERT_TRUE(wait_for_file(pc_, "DATA.BIN", data, milliseconds(30000)))
      << t().screen_text() << tnc_->notes();
  // Out of transparent mode and back to converse.
  ASSERT_TRUE(wait_for_stream("K>T", "\x03\x03\x03"s + "conv\r", milliseconds(30000))) << log();
  ASSERT_TRUE(wait_for_stream("T>K", "\r\ncmd:"s + "conv\r\n")) << tnc_->stream("T>K");
  EXPECT_NE(tnc_->notes().find("YAPP sent DATA.BIN (5000 bytes)"), std::string::npos) << tnc_->notes();
  EXPECT_FALSE(find_file(pc_, "TEMPYAPP.YAP"));
  t().send("L\r");
  ASSERT_TRUE(wait_for_text("Files at MBOX:")) << t().screen_text();
}

TEST_F(TncsimE2E, YappUploadDeliversTheFileByteForByte) {
  start_connected();
  const std::string data = binary_bytes(3000);
  write(pc_ / "UP.BIN", data);
  t().send("U\r");
  ASSERT_TRUE(wait_for_text("Start YAPPU now")) << t().screen_text();
  t().send("YAPPU\r");
  answer_prompt("File to send? ", "UP.BIN");
  ASSERT_TRUE(wait_for_stream("K>T",
                              "\x03"
                              "8 on\rXflow on\rtxflow on\rtrflow off\rPACLEN 255\rt\r"s))
      << log();
  // Ten seconds' quiet before the offer, then the transfer and its sign-off.
  ASSERT_TRUE(wait_for_file(station_, "UP.BIN", data, milliseconds(60000)))
      << t().screen_text() << tnc_->notes();
  ASSERT_TRUE(wait_for_stream("K>T", "\x03\x03\x03"s + "CONV\r", milliseconds(30000))) << log();
  // The dispatcher's CR after the upload brings the station's report.
  ASSERT_TRUE(wait_for_text("Received UP.BIN (3000 bytes), stored as UP.BIN.")) << t().screen_text();
  // The TNC's prompt after the escape ("\r\ncmd:") was dropped whole.
  for (const std::string& row : t().screen_rows()) EXPECT_NE(row.rfind("d:", 0), 0u) << t().screen_text();
}

// ---- full-screen views put the screen back

class ViewsPutTheScreenBack : public TncsimE2E {
 protected:
  void SetUp() override {
    start_connected("F1 H\r\nf1 help from the station\r\n");
    t().send("H\r");
    ASSERT_TRUE(wait_for_stream("S>T", "Any other text is kept in received.txt.\rMBOX>\r")) << log();
    // Quiet from here on: the whole answer is on the screen.
    ASSERT_TRUE(t().wait_for([&] {
      return t().contains("Any other text is kept in received.txt.") &&
             tnc_->stream("T>K").ends_with("MBOX>\r\n");
    })) << t().screen_text();
  }
  // Opens a view with `open`, waits for `shown`, leaves it with `leave`.
  void check(std::string_view open, std::string_view shown, std::string_view leave) {
    const ScreenShot before = ScreenShot::of(t());
    t().send(open);
    ASSERT_TRUE(wait_for_text(shown)) << t().screen_text();
    EXPECT_NE(ScreenShot::of(t()).text, before.text);
    t().send(leave);
    ASSERT_TRUE(t().wait_for([&] { return ScreenShot::of(t()) == before; }))
        << before.diff(ScreenShot::of(t()), t().cols());
  }
};

TEST_F(ViewsPutTheScreenBack, BufferViewer) {
  check("\t", "[ end of buffered text ]", "\x1b");
}

TEST_F(ViewsPutTheScreenBack, FunctionKeyList) {
  check("\x1b", "FUNCTION KEY LIST", "x");
}

TEST_F(ViewsPutTheScreenBack, HelpBox) {
  check("??\r", "Press any RETURN to continue", "\r");
}

}  // namespace
}  // namespace kestav::e2e
