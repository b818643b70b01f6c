// SPDX-License-Identifier: GPL-3.0-or-later
// The agw: port against a stand-in for Dire Wolf's end of the connection,
// on a virtual clock: the opening, the frames each command makes, what
// Dire Wolf's frames show, PACLEN, flow by the link's backlog, the port's
// own deadlines, and the faults.
#include "agw/agw_port.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/kerror.h"
#include "support/fake_link.h"

namespace kestav {
namespace {

using namespace std::string_literals;
namespace agw = tnc::agw;

constexpr Nanos kMs = 1'000'000;
constexpr char kXoff = 0x13, kXon = 0x11;

// Time moves only when a test changes now, so deadlines can be checked to the nanosecond without
// waiting. local_now stays at 16:20:00 whatever now says.
class TestClock : public Clock {
 public:
  Nanos monotonic() override { return now; }
  LocalTime local_now() override { return LocalTime{2026, 12, 25, 16, 20, 0, 0}; }
  Nanos now = 1000 * kMs;
};

// Dire Wolf's end: what the port wrote, and what "Dire Wolf" sends next.
using testing::FakeLink;

agw::Frame answer(char kind, std::string from = "", std::string to = "", std::string data = "") {
  return agw::Frame{0, kind, 0, std::move(from), std::move(to), std::move(data)};
}
// The s suffix keeps all eight bytes; as a plain literal the string would end at its first zero
// byte, after two.
agw::Frame version_answer() {
  return answer('R', "", "", "\xd5\x07\x00\x00\x7f\x00\x00\x00"s);
}
// The count goes as four bytes, lowest first: 8 becomes 08 00 00 00. The calls run from our
// station to the other one, the reverse of the 'C' and 'd' answers for the same link.
agw::Frame count_answer(uint32_t n) {
  std::string d;
  for (int i = 0; i < 4; ++i) d += static_cast<char>((n >> (8 * i)) & 0xFF);
  return answer('Y', "G0DEMO", "MBOX", d);
}

// A port with both of its ends in the test's hands: type and screen are the computer's side, serve
// and frames are Dire Wolf's. The port is opened in the constructor, so the version answer has to
// be pending before the port is made.
struct AgwPortRig {
  explicit AgwPortRig(bool answers = true) {
    auto l = std::make_unique<FakeLink>();
    // The port takes ownership of the link just below; this plain pointer stays good as long as
    // the port keeps it.
    link = l.get();
    if (answers) link->pending = agw::encode(version_answer());
    port = std::make_unique<AgwPort>(
        std::move(l), clock, [this](Nanos) { return !link->pending.empty(); },
        AgwPortOptions{"COM1 = agw:localhost:8000", {NetProtocol::Agw, "localhost", false, 8000}});
  }
  // The frames the port has sent since the last call.
  std::vector<agw::Frame> frames() {
    // The decoder lasts for one call, so this counts on the port having written whole frames; the
    // tail of a cut one would be lost with it.
    agw::Decoder d;
    d.feed(link->written);
    link->written.clear();
    std::vector<agw::Frame> out;
    while (auto f = d.next()) out.push_back(*f);
    return out;
  }
  // Takes the frames as frames() does, so a test that also needs their contents must call frames()
  // instead. "DY" means a data frame followed by a question for the count.
  std::string kinds() {
    std::string k;
    for (const agw::Frame& f : frames()) k += f.kind;
    return k;
  }
  // Queuing the bytes is not enough: the port sees them when fill runs.
  void serve(const agw::Frame& f) {
    link->pending += agw::encode(f);
    port->fill();
  }
  void type(std::string_view s) { port->write(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }
  // Empties the queue, so each check sees just what was shown since the last call, and a bare call
  // throws away output a test does not care about.
  std::string screen() {
    std::string s(port->queued(), '\0');
    port->read(reinterpret_cast<uint8_t*>(s.data()), s.size());
    return s;
  }
  // Echo off, MYCALL G0DEMO registered, connected to MBOX, frames and screen taken.
  void connected() {
    // With echo off, the screen holds the port's own words and not the typed lines as well.
    type("ECHO OFF\rMYCALL G0DEMO\r");
    serve(answer('X', "G0DEMO", "", "\x01"));
    type("C MBOX\r");
    serve(answer('C', "MBOX", "G0DEMO", "*** CONNECTED With Station MBOX\r\0"s));
    frames();
    screen();
  }
  // Sets the clock to t, an absolute time, and lets the port act on a deadline that has come, even
  // with nothing received.
  void at(Nanos t) {
    clock.now = t;
    port->fill();
  }

  TestClock clock;
  FakeLink* link = nullptr;
  // Declared after the clock, so it is destroyed first and never outlives the clock it reads.
  std::unique_ptr<AgwPort> port;
};

// The rig is a struct of its own so that a test can also build one in its body, as the failed
// opening needs.
class AgwPortTest : public ::testing::Test, protected AgwPortRig {};

TEST_F(AgwPortTest, OpensWithOneVersionRequestAndOneMonitorToggle) {
  EXPECT_EQ(kinds(), "Rm");
  type("MONITOR OFF\rMONITOR ON\rM OFF\r");
  EXPECT_EQ(kinds(), "") << "MONITOR never sends another 'm': each one toggles";
}

// Since 'm' toggles, the count of them matters: one when a link comes up, one when it goes down.
// The second caller gets a 'd' alone, because another 'm' would turn monitoring on during the
// first link.
TEST_F(AgwPortTest, MonitoringIsOffWhileALinkIsUp) {
  frames();
  connected();  // the 'm' went with the link, taken by connected()
  // The literal is in two parts because D is a hex digit: written as one, "\x03D" would be the
  // single character 0x3D.
  type(
      "\x03"
      "D\r");
  serve(answer('d', "MBOX", "G0DEMO", "*** DISCONNECTED From Station MBOX\r\0"s));
  EXPECT_EQ(kinds(), "dm") << "on again once the link is down";
  serve(answer('C', "N0CCC", "G0DEMO", "*** CONNECTED To Station N0CCC\r\0"s));
  EXPECT_EQ(kinds(), "m");
  serve(answer('C', "N0DDD", "G0DEMO", "*** CONNECTED To Station N0DDD\r\0"s));
  EXPECT_EQ(kinds(), "d") << "a station turned away changes nothing";
}

TEST(AgwPortOpening, NoAnswerIsError68WithTheReasonAndTheFix) {
  try {
    // The opening happens in the constructor, so the rig must be built inside the try.
    AgwPortRig rig(false);
    FAIL() << "opened";
  } catch (const KError& e) {
    EXPECT_EQ(e.code, err::kDeviceUnavailable);
    EXPECT_EQ(e.failed, "cannot connect to COM1 = agw:localhost:8000");
    EXPECT_EQ(e.reason, "Dire Wolf took the connection but does not answer");
    EXPECT_NE(e.fix.find("at most 3 AGW programs"), std::string::npos) << e.fix;
    EXPECT_NE(e.fix.find("Is direwolf running with AGWPORT 8000 on localhost?"), std::string::npos) << e.fix;
  }
}

TEST_F(AgwPortTest, KestavsOwnSetUpLinesAreTakenWithoutFrames) {
  type("ECHO OFF\r");
  screen();
  frames();
  for (const char* line : {"FLOW ON", "XOFF $13", "XON $11", "streamev off", "8 on", "USERS 1", "Xflow on",
                           "txflow on", "trflow off", "PACLEN 255", "ECHO OFF", "DAYTIME 261225162000"}) {
    SCOPED_TRACE(line);
    type(std::string(line) + "\r");
    const std::string shown = screen();
    // Error replies start with "?", as the unknown command at the end shows, so a line without one
    // was accepted.
    EXPECT_EQ(shown.find("?"), std::string::npos) << shown;
    EXPECT_EQ(shown.substr(shown.size() - 4), "cmd:");
    EXPECT_EQ(kinds(), "");
  }
  type("FROBNICATE\r");
  EXPECT_EQ(screen(), "?EH\r\ncmd:");
}

TEST_F(AgwPortTest, MycallIsRegisteredAndConnectsGoAsCOrV) {
  type("ECHO OFF\r");
  screen();
  frames();
  type("C MBOX\r");
  // Without a registered call the connect is refused on the spot and no frame goes out.
  EXPECT_EQ(screen(), "?need MYCALL\r\ncmd:");
  EXPECT_EQ(kinds(), "");
  type("MYCALL G0DEMO\r");
  std::vector<agw::Frame> f = frames();
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0], agw::register_call(0, "G0DEMO"));
  serve(answer('X', "G0DEMO", "", "\x01"));
  screen();
  type("C MBOX VIA DIGI1,DIGI2\r");
  f = frames();
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0], agw::connect_via(0, "G0DEMO", "MBOX", {"DIGI1", "DIGI2"}));
  // RETRYOUT in the text is what adds the retry line; the plain "DISCONNECTED From Station"
  // answers in the other tests show just the second line.
  serve(answer('d', "MBOX", "G0DEMO", "*** DISCONNECTED RETRYOUT With MBOX\r\0"s));
  EXPECT_EQ(screen(), "*** retry count exceeded\r\n*** DISCONNECTED\r\ncmd:")
      << "a link that times out is shown";
  type("C MBOX\r");
  f = frames();
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0], agw::connect(0, "G0DEMO", "MBOX"));
  serve(answer('C', "MBOX", "G0DEMO", "*** CONNECTED With Station MBOX\r\0"s));
  // No "cmd:" follows: the port is now in converse mode, where typed lines are data for the
  // station.
  EXPECT_EQ(screen(), "*** CONNECTED to MBOX\r\n");
}

TEST_F(AgwPortTest, ARefusedRegistrationIsShown) {
  type("ECHO OFF\rMYCALL G0DEMO\r");
  screen();
  // The data is one zero byte, a refusal, where "\x01" accepts. Without the s suffix it would be
  // an empty string.
  serve(answer('X', "G0DEMO", "", "\x00"s));
  EXPECT_EQ(screen(), "?MYCALL G0DEMO not registered\r\n");
}

TEST_F(AgwPortTest, ConverseLinesGoAsDataAndTheStationsTextComesBack) {
  connected();
  type("hello\r");
  std::vector<agw::Frame> f = frames();
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[0], agw::data(0, "G0DEMO", "MBOX", "hello\r"));
  EXPECT_EQ(f[1], agw::outstanding_request(0, "G0DEMO", "MBOX")) << "asked after the burst";
  serve(agw::data(0, "MBOX", "G0DEMO", "Welcome\r"));
  // The station ends its line with CR alone; the port adds the LF for the screen.
  EXPECT_EQ(screen(), "Welcome\r\n");
  serve(agw::data(0, "N0XXX", "G0DEMO", "not ours\r"));
  EXPECT_EQ(screen(), "") << "data of another link is not this one's";
}

TEST_F(AgwPortTest, DisconnectAsksDireWolfAndItsAnswerEndsTheLink) {
  connected();
  type("\x03");
  screen();
  type("D\r");
  std::vector<agw::Frame> f = frames();
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0], agw::disconnect(0, "G0DEMO", "MBOX"));
  // With a link up, the port says nothing and gives no prompt until Dire Wolf confirms the end.
  EXPECT_EQ(screen(), "");
  serve(answer('d', "MBOX", "G0DEMO", "*** DISCONNECTED From Station MBOX\r\0"s));
  EXPECT_EQ(screen(), "*** DISCONNECTED\r\ncmd:");
}

// No link exists yet, so the port reports the end itself instead of waiting for the answer. Dire
// Wolf's later frames for that attempt must then neither show a second message nor bring the link
// up.
TEST_F(AgwPortTest, DisconnectWhileConnectingEndsTheAttemptAtOnce) {
  type("ECHO OFF\rMYCALL G0DEMO\r");
  serve(answer('X', "G0DEMO", "", "\x01"));
  type("C MBOX\r");
  screen();
  frames();
  type("D\r");
  EXPECT_EQ(kinds(), "d");
  EXPECT_EQ(screen(), "*** DISCONNECTED\r\ncmd:");
  serve(answer('d', "MBOX", "G0DEMO", "*** DISCONNECTED From Station MBOX\r\0"s));
  EXPECT_EQ(screen(), "") << "Dire Wolf's own word on it comes after the fact";
  // A link that Dire Wolf made all the same is ended, not taken up.
  serve(answer('C', "MBOX", "G0DEMO", "*** CONNECTED With Station MBOX\r\0"s));
  EXPECT_EQ(screen(), "");
  std::vector<agw::Frame> f = frames();
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0], agw::disconnect(0, "G0DEMO", "MBOX"));
  EXPECT_FALSE(port->interpreter().connected());
}

TEST_F(AgwPortTest, AStationThatConnectsIsAcceptedAndASecondTurnedAway) {
  type("ECHO OFF\rMYCALL G0DEMO\r");
  serve(answer('X', "G0DEMO", "", "\x01"));
  screen();
  frames();
  serve(answer('C', "N0CCC", "G0DEMO", "*** CONNECTED To Station N0CCC\r\0"s));
  EXPECT_EQ(screen(), "*** CONNECTED to N0CCC\r\n");
  EXPECT_EQ(kinds(), "m") << "no monitoring while the link is up";
  serve(answer('C', "N0DDD", "G0DEMO", "*** CONNECTED To Station N0DDD\r\0"s));
  std::vector<agw::Frame> f = frames();
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0], agw::disconnect(0, "G0DEMO", "N0DDD"));
  // This 'd' names N0DDD, so it must not end the link with N0CCC, which the last check confirms.
  serve(answer('d', "N0DDD", "G0DEMO", "*** DISCONNECTED From Station N0DDD\r\0"s));
  EXPECT_EQ(screen(), "") << "the station turned away ends unannounced";
  EXPECT_TRUE(port->interpreter().connected());
}

TEST_F(AgwPortTest, TransparentModePassesEveryByteInFramesOfAtMostPaclen) {
  connected();
  type("\x03PACLEN 40\rTRANS\r");
  screen();
  std::string every;
  for (int i = 0; i < 256; ++i) every += static_cast<char>(i);
  // The clock stands still and more data follows at once, so the three 0x03 bytes have no silence
  // around them and do not count as the escape.
  const std::string out = every + "\x03\x03\x03" + every;  // 0x03 inside the data is data
  // Dire Wolf keeps up: each 'Y' is answered with nothing outstanding.
  std::string sent;
  size_t pieces = 0;
  type(out);
  // The limit of 100 rounds keeps a port that never stops asking from hanging the test.
  for (int round = 0; round < 100; ++round) {
    bool asked = false;
    for (const agw::Frame& f : frames()) {
      if (f.kind == 'D') {
        EXPECT_LE(f.data.size(), 40u);
        sent += f.data;
        ++pieces;
      }
      asked = asked || f.kind == 'Y';
    }
    if (!asked) break;
    serve(count_answer(0));
  }
  EXPECT_EQ(sent, out);
  // Rounded up: 256 + 3 + 256 = 515 bytes make 12 full frames of 40 and one of 35, so 13.
  EXPECT_EQ(pieces, (out.size() + 39) / 40);
  serve(agw::data(0, "MBOX", "G0DEMO", every));
  EXPECT_EQ(screen(), every) << "nor is anything added on the way in";
}

// 200 bytes at PACLEN 10 are exactly 20 frames. They go as 8, then 5 when the count falls to 3,
// then the last 7 when it falls to 0.
TEST_F(AgwPortTest, AFullLinkHoldsKestavWithXoffUntilDireWolfHasSentItsFrames) {
  connected();
  type("\x03PACLEN 10\rCONV\r");
  screen();
  // MAXFRAME 4: eight frames may be outstanding.
  type(std::string(200, 'a'));
  std::vector<agw::Frame> f = frames();
  // Eight data frames and the question for the count; twelve frames' worth stays in the port,
  // hence the XOFF.
  ASSERT_EQ(f.size(), 9u);
  EXPECT_EQ(f.back().kind, 'Y');
  EXPECT_EQ(port->outstanding(), 8u);
  EXPECT_EQ(screen(), std::string(1, kXoff));
  serve(count_answer(8));
  EXPECT_EQ(kinds(), "") << "nothing more while Dire Wolf holds eight";
  ASSERT_TRUE(port->next_deadline());
  EXPECT_EQ(*port->next_deadline(), clock.now + AgwPort::kPoll) << "asked again a poll later";
  at(clock.now + AgwPort::kPoll);
  EXPECT_EQ(kinds(), "Y");
  serve(count_answer(3));  // five acknowledged: five more go, then a question
  f = frames();
  ASSERT_EQ(f.size(), 6u);
  EXPECT_EQ(f.back().kind, 'Y');
  // The five new frames bring the total back to eight with seven still held, so XON has to wait.
  EXPECT_EQ(screen(), "") << "still full";
  serve(count_answer(0));
  // Room for eight again: the rest of the 200 bytes (7 frames) go, XON.
  f = frames();
  ASSERT_EQ(f.size(), 8u);
  EXPECT_EQ(port->outstanding(), 7u);
  EXPECT_EQ(screen(), std::string(1, kXon));
  serve(count_answer(0));
  EXPECT_EQ(port->outstanding(), 0u);
  EXPECT_FALSE(port->next_deadline()) << "an idle port has no deadline";
}

TEST_F(AgwPortTest, ACountThatComesAfterTheLinkEndedLeavesNoDeadline) {
  connected();
  type("bye\r");
  EXPECT_EQ(kinds(), "DY");
  serve(answer('d', "MBOX", "G0DEMO", "*** DISCONNECTED From Station MBOX\r\0"s));
  serve(count_answer(1));
  // The late count of 1 must not be taken up: the port would go on polling for a link that is
  // gone.
  EXPECT_EQ(port->outstanding(), 0u);
  EXPECT_FALSE(port->next_deadline());
}

TEST_F(AgwPortTest, ACountAnsweredLateCountsTheFramesSentSince) {
  connected();
  type("one\r");
  EXPECT_EQ(kinds(), "DY");
  type("two\r");
  EXPECT_EQ(kinds(), "D") << "one question at a time";
  serve(count_answer(1));  // counted before "two" went
  // The answer covers "one" alone; "two" went after the question and is added, so 1 + 1 = 2.
  EXPECT_EQ(port->outstanding(), 2u);
}

TEST_F(AgwPortTest, TheEscapeGuardTimeIsThePortsDeadline) {
  connected();
  type("\x03TRANS\r");
  screen();
  // Two seconds of quiet before the three 0x03 bytes, longer than the one-second guard time that
  // must also pass after them.
  clock.now += 2000 * kMs;
  type("\x03\x03\x03");
  ASSERT_TRUE(port->next_deadline());
  EXPECT_EQ(*port->next_deadline(), clock.now + 1000 * kMs);
  at(clock.now + 1000 * kMs);
  EXPECT_EQ(screen(), "\r\ncmd:");
  EXPECT_FALSE(port->next_deadline());
  EXPECT_EQ(kinds(), "") << "the escape never went to the link";
}

// The digipeater shown after the comma comes from the header text, as the frame's own fields hold
// just the two calls. MONITOR OFF hides a frame but its station still enters the heard list,
// newest first.
TEST_F(AgwPortTest, MonitoredFramesAndMheard) {
  type("ECHO OFF\r");
  screen();
  serve(answer('U', "N0CCC", "BEACON",
               " 1:Fm N0CCC To BEACON Via WIDE1-1 <UI pid=F0 Len=5 >[16:20:00]\rhello\r\r\0"s));
  EXPECT_EQ(screen(), "N0CCC>BEACON,WIDE1-1: hello\r\n");
  type("MONITOR OFF\r");
  screen();
  // 65 seconds take 16:20:00 to 16:21:05, the time also written in the next frame's header.
  clock.now += 65'000 * kMs;
  serve(answer('U', "N0DDD", "ID", " 1:Fm N0DDD To ID <UI pid=F0 Len=2 >[16:21:05]\rhi\r\r\0"s));
  EXPECT_EQ(screen(), "");
  type("MHEARD\r");
  EXPECT_EQ(screen(), "N0DDD     12/25/26 16:21:05\r\nN0CCC     12/25/26 16:20:00\r\ncmd:");
}

TEST_F(AgwPortTest, FramesOfOtherKindsAreSkipped) {
  type("ECHO OFF\r");
  screen();
  serve(answer('K', "N0CCC", "ID", "\x00raw"s));
  serve(answer('Q', "", "", "?"));
  serve(answer('G', "", "", "1;Port1 first soundcard mono;\0"s));
  EXPECT_EQ(screen(), "");
  // ECHO without a value reports the setting, which shows the port still takes commands after the
  // skipped frames.
  type("ECHO\r");
  EXPECT_EQ(screen(), "ECHO OFF\r\ncmd:") << "and the port goes on";
}

TEST_F(AgwPortTest, ABrokenStreamIsError57ForGood) {
  std::string bad = agw::encode(answer('D', "MBOX", "G0DEMO"));
  // Bytes 28 to 31 of an AGW header are the data length, lowest byte first, so this frame claims
  // 2,147,483,647 bytes.
  bad[28] = '\xff', bad[29] = '\xff', bad[30] = '\xff', bad[31] = '\x7f';
  link->pending = bad;
  // The second round checks that the fault is remembered: once frame boundaries are lost, later
  // bytes cannot be trusted to start a frame.
  for (int i = 0; i < 2; ++i) {
    try {
      port->fill();
      FAIL() << "filled";
    } catch (const KError& e) {
      EXPECT_EQ(e.code, err::kDeviceIoError);
      EXPECT_EQ(e.failed, "lost COM1 = agw:localhost:8000");
      EXPECT_NE(e.reason.find("AGW stream is broken"), std::string::npos) << e.reason;
      EXPECT_NE(e.fix.find("direwolf"), std::string::npos) << e.fix;
    }
  }
  EXPECT_TRUE(port->lost());
}

TEST_F(AgwPortTest, ALostConnectionIsTheConnectionsError57) {
  link->gone = true;
  // The loss is already known here, before a fill has thrown.
  EXPECT_TRUE(port->lost());
  try {
    port->fill();
    FAIL() << "filled";
  } catch (const KError& e) {
    EXPECT_EQ(e.code, err::kDeviceIoError);
    EXPECT_EQ(e.reason, "reset by peer");
  }
}

}  // namespace
}  // namespace kestav
