// SPDX-License-Identifier: GPL-3.0-or-later
// The interpreter's side of a link carried by another program (Dire Wolf
// over AGW): the callsign registered before a connect, digipeaters, a
// station that connects to us, a link whose retries run out, frames heard
// on the channel (MONITOR, MHEARD), and flow control by the link's backlog.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tnc/interpreter.h"

namespace tnc {
namespace {

using Kind = Tnc::LinkRequest::Kind;

struct AgwTnc {
  // The fourth Config value, true, makes a connect depend on a registered callsign; a default
  // Config has no such need, as WithoutRegistrationAConnectNeedsNoCall shows.
  AgwTnc() : tnc_(Tnc::Config{1000, 200, "NOCALL", true}) { command("ECHO OFF"); }
  std::string command(const std::string& line) {
    tnc_.from_host(line + "\r", now_);
    return tnc_.take_to_host();
  }
  // Empties the queue in the order the requests were made. Tests call it both to look at requests
  // and to discard old ones, so that the next call returns only what came after.
  std::vector<Tnc::LinkRequest> requests() {
    std::vector<Tnc::LinkRequest> out;
    while (auto r = tnc_.take_link_request()) out.push_back(*r);
    return out;
  }
  // Plays the part of the program that carries the link: sets the call, drops the resulting
  // Register request and answers it with yes. The answer counts only for the current MYCALL, so
  // the same spelling is used for both.
  void registered(const std::string& call) {
    command("MYCALL " + call);
    requests();
    tnc_.mycall_registered(call, true);
  }
  // Needs registered() first, or the connect is refused and no request is made. Afterwards the TNC
  // is in converse mode, where command() would send its line as text unless the line starts with
  // CTRL-C.
  void connected_to(const std::string& call) {
    command("C " + call);
    requests();
    tnc_.link_up(call);
    tnc_.take_to_host();
  }
  Nanos now_ = 5 * kSecond;
  Tnc tnc_;
};

class TncLink : public ::testing::Test, protected AgwTnc {};

TEST_F(TncLink, ConnectWaitsForACallsignAndMycallIsRegistered) {
  // NOCALL does not count as a registered call: the connect is refused at once and no request is
  // queued.
  EXPECT_EQ(command("C MBOX"), "?need MYCALL\r\ncmd:");
  EXPECT_TRUE(requests().empty());
  // The call is put in capitals before it is stored, and the Register request carries that form.
  EXPECT_EQ(command("MYCALL n0aaa"), "MYCALL was NOCALL\r\nMYCALL now N0AAA\r\ncmd:");
  std::vector<Tnc::LinkRequest> r = requests();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].kind, Kind::Register);
  EXPECT_EQ(r[0].call, "N0AAA");
  // The answer is on its way: a connect right after the call is let through.
  EXPECT_EQ(command("C MBOX"), "");
  r = requests();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].kind, Kind::Connect);
  EXPECT_EQ(r[0].call, "MBOX");
}

TEST_F(TncLink, ANewCallUnregistersTheOldOne) {
  registered("N0AAA");
  command("MYCALL N0BBB-7");
  std::vector<Tnc::LinkRequest> r = requests();
  // Order matters: the old call is given up before the new one is asked for. registered() has
  // already drained its own requests, so these two come from the change alone.
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].kind, Kind::Unregister);
  EXPECT_EQ(r[0].call, "N0AAA");
  EXPECT_EQ(r[1].kind, Kind::Register);
  EXPECT_EQ(r[1].call, "N0BBB-7");
}

TEST_F(TncLink, ARefusedRegistrationIsShownAndConnectsAreRefusedAgain) {
  command("MYCALL N0AAA");
  requests();
  tnc_.mycall_registered("N0AAA", false);
  // The refusal comes without a "cmd:" prompt because it is not the answer to a typed line.
  EXPECT_EQ(tnc_.take_to_host(), "?MYCALL N0AAA not registered\r\n");
  EXPECT_EQ(command("C MBOX"), "?need MYCALL\r\ncmd:");
  // An answer for a call that is no longer MYCALL changes nothing.
  command("MYCALL N0BBB");
  // This late answer arrives while N0BBB is still waiting for its own. It must neither print a
  // refusal nor spoil the pending call.
  tnc_.mycall_registered("N0AAA", false);
  EXPECT_EQ(tnc_.take_to_host(), "");
  tnc_.mycall_registered("N0BBB", true);
  EXPECT_EQ(command("C MBOX"), "");
}

TEST_F(TncLink, WithoutRegistrationAConnectNeedsNoCall) {
  Tnc plain(Tnc::Config{});
  // The echo is still on in this TNC, which is why only the request is looked at and not the
  // output.
  plain.from_host("C MBOX\r", now_);
  auto r = plain.take_link_request();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->kind, Kind::Connect);
  // The connect is the only request: no Register is queued along with it.
  EXPECT_FALSE(plain.take_link_request());
}

TEST_F(TncLink, DigipeatersAfterVia) {
  registered("N0AAA");
  struct Case {
    const char* line;
    std::vector<std::string> via;
    const char* answer;  // empty: the connect is asked for
  };
  // Digipeaters may be parted by commas, spaces or both, and are put in capitals. Seven are
  // accepted and eight refused. VIA shortens to "v", any other word in its place is a bad
  // parameter, and a digipeater's number is checked as a callsign's is, so -99 fails.
  const Case cases[] = {
      {"C MBOX", {}, ""},
      {"C MBOX VIA DIGI1", {"DIGI1"}, ""},
      {"c mbox v digi1,wide2-2", {"DIGI1", "WIDE2-2"}, ""},
      {"CONNECT MBOX via DIGI1, DIGI2 DIGI3", {"DIGI1", "DIGI2", "DIGI3"}, ""},
      {"C MBOX VIA A1,A2,A3,A4,A5,A6,A7", {"A1", "A2", "A3", "A4", "A5", "A6", "A7"}, ""},
      {"C MBOX VIA A1,A2,A3,A4,A5,A6,A7,A8", {}, "?bad parameter\r\ncmd:"},
      {"C MBOX VIA ,", {}, "?bad parameter\r\ncmd:"},
      {"C MBOX THRU DIGI1", {}, "?bad parameter\r\ncmd:"},
      {"C MBOX VIA DIGI-99", {}, "?bad callsign\r\ncmd:"},
  };
  for (const Case& c : cases) {
    // Adds the line under test to failures in this scope; the checks on the request alone would
    // not tell which case they belong to.
    SCOPED_TRACE(c.line);
    AgwTnc t;
    t.registered("N0AAA");
    EXPECT_EQ(t.command(c.line), c.answer);
    std::vector<Tnc::LinkRequest> r = t.requests();
    // Looks at the first character of the answer: if there is one, the line was refused and must
    // have queued nothing.
    if (*c.answer) {
      EXPECT_TRUE(r.empty());
      continue;
    }
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].call, "MBOX");
    EXPECT_EQ(r[0].via, c.via);
  }
}

TEST_F(TncLink, DisconnectWhileConnectingNamesTheCallBeingConnected) {
  registered("N0AAA");
  command("C MBOX");
  requests();
  // No link_up() has come yet, so the request takes its call from the connect still in progress. D
  // gives no answer of its own at this point, unlike with no link at all, when it shows the link
  // state.
  EXPECT_EQ(command("D"), "");
  std::vector<Tnc::LinkRequest> r = requests();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].kind, Kind::Disconnect);
  EXPECT_EQ(r[0].call, "MBOX");
}

TEST_F(TncLink, AStationThatConnectsIsAnnouncedAndTalkedTo) {
  registered("N0AAA");
  // The return value tells the caller whether the station was taken. If so, the TNC leaves command
  // mode for converse, just as after a connect of its own.
  EXPECT_TRUE(tnc_.link_incoming("N0CCC", now_));
  EXPECT_EQ(tnc_.take_to_host(), "*** CONNECTED to N0CCC\r\n");
  EXPECT_EQ(tnc_.mode(), Tnc::Mode::Converse);
  EXPECT_EQ(tnc_.remote(), "N0CCC");
  // A second one while the first is up is turned away, unannounced.
  EXPECT_FALSE(tnc_.link_incoming("N0DDD", now_));
  EXPECT_EQ(tnc_.take_to_host(), "");
  EXPECT_EQ(tnc_.remote(), "N0CCC");
}

TEST_F(TncLink, TheStationWeAreConnectingToMayAnswerByConnectingToUs) {
  registered("N0AAA");
  command("C N0CCC");
  requests();
  // While a connect is under way, only the station being called may come in. Its incoming link
  // then counts as the connection asked for and is announced once.
  EXPECT_FALSE(tnc_.link_incoming("N0DDD", now_));
  EXPECT_TRUE(tnc_.link_incoming("N0CCC", now_));
  EXPECT_EQ(tnc_.take_to_host(), "*** CONNECTED to N0CCC\r\n");
}

TEST_F(TncLink, RetriesRunningOutAreShownWhetherConnectingOrConnected) {
  registered("N0AAA");
  command("C N0CCC");
  requests();
  tnc_.link_failed();
  EXPECT_EQ(tnc_.take_to_host(), "*** retry count exceeded\r\n*** DISCONNECTED\r\ncmd:");
  connected_to("MBOX");
  // This unfinished line must vanish with the link. Were it kept, the "C MBOX" at the end would be
  // read as its continuation and refused.
  tnc_.from_host("half a line", now_);
  tnc_.link_failed();
  EXPECT_EQ(tnc_.take_to_host(), "*** retry count exceeded\r\n*** DISCONNECTED\r\ncmd:");
  EXPECT_EQ(tnc_.mode(), Tnc::Mode::Command);
  EXPECT_FALSE(tnc_.connected());
  EXPECT_EQ(command("C MBOX"), "") << "a new connect may follow";
}

// ---- frames heard on the channel

TEST_F(TncLink, MonitoredFramesAreShownAsATncShowsThem) {
  std::string every;
  // Starts at 0x20 to leave out the control characters, since a carriage return among them would
  // be shown differently. The upper half, 0x80 to 0xFF, has to come through with its eighth bit.
  for (int i = 0x20; i < 256; ++i) every += static_cast<char>(i);
  struct Case {
    const char* name;
    Tnc::Heard frame;
    const char* setup;  // command lines first
    std::string shown;
  };
  // Carriage returns at the end of the text are folded into one line end, while an inner one gets
  // a line feed: "a\rb\r\r" is shown as two lines, with no blank one after them. Empty text still
  // shows the header, but a frame with no text at all (nullopt) shows nothing.
  const std::vector<Case> cases = {
      {"plain", {"N0AAA", "N0BBB", {}, "hello\r"}, "", "N0AAA>N0BBB: hello\r\n"},
      {"via", {"N0AAA", "BEACON", {"WIDE1-1", "DIGI"}, "x"}, "", "N0AAA>BEACON,WIDE1-1,DIGI: x\r\n"},
      {"empty text", {"N0AAA", "ID", {}, ""}, "", "N0AAA>ID: \r\n"},
      {"inner CR kept", {"N0AAA", "ID", {}, "a\rb\r\r"}, "", "N0AAA>ID: a\r\nb\r\n"},
      {"bytes are bytes", {"N0AAA", "ID", {}, every}, "", "N0AAA>ID: " + every + "\r\n"},
      {"no text: not shown", {"N0AAA", "N0BBB", {}, std::nullopt}, "", ""},
      {"monitor off", {"N0AAA", "N0BBB", {}, "hello"}, "MONITOR OFF", ""},
      {"monitor on again", {"N0AAA", "N0BBB", {}, "hi"}, "MONITOR OFF\rM ON", "N0AAA>N0BBB: hi\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AgwTnc t;
    // The setup may hold several lines; command() ends the last one and drains their answers, so
    // only the frame is left to compare.
    if (*c.setup) t.command(c.setup);
    t.tnc_.monitored(c.frame, t.now_);
    EXPECT_EQ(t.tnc_.take_to_host(), c.shown);
  }
}

TEST_F(TncLink, NoMonitoringWhileConnectedOrTransparent) {
  registered("N0AAA");
  connected_to("MBOX");
  tnc_.monitored(Tnc::Heard{"N0CCC", "ID", {}, "beacon"}, now_);
  EXPECT_EQ(tnc_.take_to_host(), "");
  // Back in command mode, so that TRANS is read as a command. The second frame then meets
  // transparent mode without a link, which alone is enough to keep it off the screen.
  tnc_.link_down();
  command("TRANS");
  tnc_.monitored(Tnc::Heard{"N0CCC", "ID", {}, "beacon"}, now_);
  EXPECT_EQ(tnc_.take_to_host(), "");
}

TEST_F(TncLink, MheardListsTheLatestFirstWithTheTime) {
  EXPECT_EQ(command("MHEARD"), "cmd:");
  // A frame without text is not shown by MONITOR, yet its sender goes into the list.
  tnc_.monitored(Tnc::Heard{"N0CCC", "ID", {}, std::nullopt}, now_);
  EXPECT_EQ(command("MH"), "N0CCC\r\ncmd:") << "without the clock, the calls alone";
  // Twelve characters, but not all digits: refused, and the clock stays unset.
  EXPECT_FALSE(tnc_.set_daytime("2612251620xx", now_));
  EXPECT_TRUE(tnc_.set_daytime("261225162000", now_));
  EXPECT_EQ(tnc_.take_to_host(), "") << "set without a word";
  // The clock reads 16:20:00 at now_, so 61 seconds later is 16:21:01 and 125 seconds later
  // 16:22:05. N0CCC is heard again and moves ahead of N0DDD-1 with its new time instead of being
  // listed twice.
  tnc_.monitored(Tnc::Heard{"N0DDD-1", "ID", {}, std::nullopt}, now_ + 61 * kSecond);
  tnc_.monitored(Tnc::Heard{"N0CCC", "ID", {}, std::nullopt}, now_ + 125 * kSecond);
  // A station that connects to us counts as heard too, one hour on at 17:20:00. The link must go
  // down again before MHEARD can be typed as a command.
  EXPECT_TRUE(tnc_.link_incoming("N0EEE", now_ + 3600 * kSecond));
  tnc_.link_down();
  tnc_.take_to_host();
  EXPECT_EQ(command("MHEARD"),
            "N0EEE     12/25/26 17:20:00\r\n"
            "N0CCC     12/25/26 16:22:05\r\n"
            "N0DDD-1   12/25/26 16:21:01\r\n"
            "cmd:");
}

TEST_F(TncLink, MheardKeepsTheLatestTwenty) {
  // All 25 frames carry the same time, so the order can only come from their arrival. With twenty
  // kept, N0A24 down to N0A5 remain and N0A4 is the first to be missing.
  for (int i = 0; i < 25; ++i) tnc_.monitored(Tnc::Heard{"N0A" + std::to_string(i), "ID", {}, {}}, now_);
  const std::string list = command("MHEARD");
  // rfind with position 0 matches only at the very start, so this checks that the list begins with
  // the last station heard.
  EXPECT_EQ(list.rfind("N0A24\r\n", 0), 0u) << list;
  EXPECT_NE(list.find("N0A5\r\n"), std::string::npos);
  EXPECT_EQ(list.find("N0A4\r\n"), std::string::npos);
}

// ---- flow control by the link

TEST_F(TncLink, ABackloggedLinkHoldsTheComputerUntilItHasRoom) {
  constexpr char kXoff = 0x13, kXon = 0x11;
  registered("N0AAA");
  connected_to("MBOX");
  // Seven bytes are far below the buffer's mark, so the XOFF that follows comes from the backlog
  // alone.
  tnc_.from_host("line 1\r", now_);
  tnc_.link_backlog(true);
  EXPECT_EQ(tnc_.take_to_host(), std::string(1, kXoff));
  // Emptying the buffer would normally bring XON. Here both conditions have to clear, the buffer
  // and the link.
  EXPECT_EQ(tnc_.transmit(100), "line 1\r");
  EXPECT_EQ(tnc_.take_to_host(), "") << "the buffer is empty, but the link is still full";
  tnc_.link_backlog(true);
  EXPECT_EQ(tnc_.take_to_host(), "") << "XOFF is sent once";
  tnc_.link_backlog(false);
  EXPECT_EQ(tnc_.take_to_host(), std::string(1, kXon));
  // The same in transparent mode with TXFLOW ON, and never without flow control.
  command("\x03TXFLOW ON");
  command("TRANS");
  tnc_.link_backlog(true);
  EXPECT_EQ(tnc_.take_to_host(), std::string(1, kXoff));
  tnc_.link_backlog(false);
  EXPECT_EQ(tnc_.take_to_host(), std::string(1, kXon));
  // A separate TNC, never connected and with both settings off, gets the same backlog signal and
  // stays silent.
  AgwTnc quiet;
  quiet.command("FLOW OFF");
  quiet.command("XFLOW OFF");
  quiet.tnc_.link_backlog(true);
  EXPECT_EQ(quiet.tnc_.take_to_host(), "");
}

TEST_F(TncLink, PaclenZeroMeans256) {
  // paclen() gives the length in use, not the number typed: a setting of 0 is stored and shown as
  // 0 but counts as 256 here.
  EXPECT_EQ(tnc_.paclen(), 128u);
  command("PACLEN 0");
  EXPECT_EQ(tnc_.paclen(), 256u);
  command("PACLEN 40");
  EXPECT_EQ(tnc_.paclen(), 40u);
}

}  // namespace
}  // namespace tnc
