// SPDX-License-Identifier: GPL-3.0-or-later
// The TNC's modes and flow control: converse lines to the radio, CTRL-C
// back to command mode, transparent mode passing every byte, its exit by
// three bytes 3 between quiet guard times, XOFF/XON as the buffer fills and
// empties, and the computer's STOP/START.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tnc/interpreter.h"

namespace tnc {
namespace {

// push_back keeps the zero byte that comes first; a string built from a C literal would end there.
std::string all_bytes() {
  std::string s;
  for (int i = 0; i < 256; ++i) s.push_back(static_cast<char>(i));
  return s;
}

constexpr Nanos ms(long n) {
  return n * kMilli;
}

// A TNC connected to MBOX. Settings are given as command lines before it
// goes to the mode a test wants; the echo is off unless a test turns it on.
// Times are in milliseconds.
struct LinkedTnc {
  // ECHO OFF has to come before link_up(), because in converse mode it would be text for MBOX. The
  // last line drops the answers and the connect message.
  explicit LinkedTnc(Tnc::Config cfg = {}) : tnc_(cfg) {
    send("ECHO OFF\r");
    tnc_.link_up("MBOX");  // connected: the TNC goes to converse mode
    tnc_.take_to_host();
  }
  void send(std::string_view bytes) { tnc_.from_host(bytes, now_); }
  // Runs the timers up to t before the bytes arrive, so a guard time that has already ended takes
  // effect first. Tests give rising times, well after the start at 100 seconds.
  void at(long t, std::string_view bytes) {
    now_ = ms(t);
    tnc_.tick(now_);
    send(bytes);
  }
  void tick_at(long t) {
    now_ = ms(t);
    tnc_.tick(now_);
  }
  // Command lines typed in command mode, then back to converse mode.
  void settings(std::string_view lines) {
    // CTRL-C leaves converse mode. In transparent mode a single one would not do, and the lines
    // would go out as data, so settings() belongs before go_transparent().
    send("\x03");
    send(lines);
    send("CONV\r");
    tnc_.take_to_host();
  }
  void go_transparent() {
    send("\x03TRANS\r");
    tnc_.take_to_host();
    // An ASSERT in a helper returns from the helper only; the calling test is marked as failed but
    // runs on.
    ASSERT_EQ(tnc_.mode(), Tnc::Mode::Transparent);
  }
  // Asks for more than these tests ever put in the buffer, so it takes all that has been released
  // for sending. Text of an unfinished line stays behind.
  std::string radio() { return tnc_.transmit(1u << 20); }

  Nanos now_ = ms(100'000);
  Tnc tnc_;
};

class TncModes : public ::testing::Test, protected LinkedTnc {};

TEST_F(TncModes, ConnectingFromCommandModeGoesToConverse) {
  // The fixture's TNC is already linked, so a second one shows the step from command mode.
  Tnc tnc(Tnc::Config{});
  tnc.link_up("MBOX");
  EXPECT_EQ(tnc.take_to_host(), "*** CONNECTED to MBOX\r\n");
  EXPECT_EQ(tnc.mode(), Tnc::Mode::Converse);
  EXPECT_TRUE(tnc.connected());
  EXPECT_EQ(tnc.remote(), "MBOX");
}

TEST_F(TncModes, ConverseSendsALineAtCarriageReturn) {
  send("hello");
  EXPECT_EQ(tnc_.tx_pending(), 0u) << "nothing leaves before the line ends";
  send(" there\r");
  EXPECT_EQ(radio(), "hello there\r");
  // Backspace edits the line before it is released: the b is taken back and "ac" goes out.
  send("ab\bc\r");
  EXPECT_EQ(radio(), "ac\r");
}

TEST_F(TncModes, ConverseEchoesWhenEchoIsOn) {
  settings("ECHO ON\r");
  send("hi\r");
  EXPECT_EQ(tnc_.take_to_host(), "hi\r\n");
  EXPECT_EQ(radio(), "hi\r");
}

TEST_F(TncModes, ControlCInConverseReturnsToCommandModeAndTheTypedPartGoesOut) {
  // CTRL-C releases what was typed as it stands, with no carriage return added, and is not sent
  // itself.
  send("abc\x03");
  EXPECT_EQ(tnc_.mode(), Tnc::Mode::Command);
  EXPECT_EQ(tnc_.take_to_host(), "\r\ncmd:");
  EXPECT_EQ(radio(), "abc");
  send("MYCALL\r");
  EXPECT_EQ(tnc_.take_to_host(), "MYCALL NOCALL\r\ncmd:");
  EXPECT_EQ(radio(), "") << "command lines stay in the TNC";
}

TEST_F(TncModes, PaclenCutsLongConverseLines) {
  settings("PACLEN 4\r");
  // The fourth byte fills a packet, which leaves without waiting for the line to end. The other
  // three wait for the carriage return and go out with it.
  send("abcdefg");
  EXPECT_EQ(radio(), "abcd");
  send("\r");
  EXPECT_EQ(radio(), "efg\r");
  settings("PACLEN 0\r");  // 0 stands for 256
  // Of the 300 bytes, 256 make a full packet and the other 44 stay back as an unfinished line.
  send(std::string(300, 'x'));
  EXPECT_EQ(radio().size(), 256u);
}

TEST_F(TncModes, ConverseKeepsTheEighthBitOnlyWith8bitconv) {
  // Without 8BITCONV the top bit is cleared: 0xE9 becomes 0x69 and 0xFF becomes 0x7F.
  send("\xE9\xFF\r");
  EXPECT_EQ(radio(), "\x69\x7F\r");
  settings("8 on\r");
  send("\xE9\xFF\r");
  EXPECT_EQ(radio(), "\xE9\xFF\r");
}

TEST_F(TncModes, UnconnectedConverseTextReachesNobody) {
  send("\x03DISCONNECT\r");
  tnc_.link_down();
  tnc_.take_to_host();
  // With no link, a finished line is dropped instead of being queued for a later connection.
  send("CONV\rlost\r");
  EXPECT_EQ(tnc_.tx_pending(), 0u);
}

TEST_F(TncModes, RadioTextGetsLineFeedsOutsideTransparentMode) {
  tnc_.from_radio("a\rb\r");
  EXPECT_EQ(tnc_.take_to_host(), "a\r\nb\r\n");
  go_transparent();
  // Here the line feed is part of the data; none is added after the first carriage return.
  tnc_.from_radio("a\rb\r\n");
  EXPECT_EQ(tnc_.take_to_host(), "a\rb\r\n");
}

TEST_F(TncModes, TransparentModePassesEveryByteUnchangedBothWays) {
  settings("ECHO ON\r");
  go_transparent();
  // Besides backspace and carriage return, the bytes include 3, 0x11 and 0x13. These pass as data
  // too: the 3s stand alone among other bytes, and TRFLOW is off by default.
  const std::string bytes = all_bytes() + all_bytes();
  send(bytes);
  EXPECT_EQ(tnc_.take_to_host(), "") << "no echo in transparent mode";
  EXPECT_EQ(radio(), bytes);
  tnc_.from_radio(bytes);
  EXPECT_EQ(tnc_.take_to_host(), bytes);
  EXPECT_EQ(tnc_.mode(), Tnc::Mode::Transparent);
}

TEST_F(TncModes, ThreeControlCsBetweenQuietSecondsLeaveTransparentMode) {
  go_transparent();
  // The data at 200.0 s starts the first guard time. The first 3 comes 1.5 s later, the last at
  // 201.7 s, so the escape is complete at 202.7 s; at 202.5 s only 0.8 s have passed.
  at(200'000, "data");
  at(201'500, "\x03");
  at(201'600, "\x03");
  at(201'700, "\x03");
  tick_at(202'500);
  EXPECT_EQ(tnc_.mode(), Tnc::Mode::Transparent) << "not before a quiet second after the last";
  ASSERT_TRUE(tnc_.next_deadline());
  // next_deadline() tells the caller when tick() is needed at the latest. No more bytes arrive
  // after the third 3, so without a tick the escape would never be completed.
  EXPECT_LE(*tnc_.next_deadline(), ms(202'700));
  tick_at(202'700);
  EXPECT_EQ(tnc_.mode(), Tnc::Mode::Command);
  EXPECT_EQ(radio(), "data") << "the escape itself is not sent";
  EXPECT_EQ(tnc_.take_to_host(), "\r\ncmd:");
  EXPECT_FALSE(tnc_.next_deadline());
}

TEST_F(TncModes, ControlCsThatAreNoEscapeGoOutLateInOrder) {
  struct Step {
    long at;
    const char* bytes;
  };
  // Each case breaks one condition of the escape: quiet before, three in number, close together,
  // or quiet after. The 3s held back meanwhile must then go out as data, none lost and none
  // overtaken by a later byte.
  const struct {
    const char* name;
    std::vector<Step> steps;
    std::string radio;
  } cases[] = {
      {"no quiet second before", {{200'000, "x"}, {200'500, "\x03\x03\x03"}}, "x\x03\x03\x03"},
      {"a byte right after the third",
       {{200'000, "x"}, {202'000, "\x03\x03\x03"}, {202'500, "y"}},
       "x\x03\x03\x03y"},
      {"only two", {{200'000, "x"}, {202'000, "\x03\x03"}}, "x\x03\x03"},
      {"two then a byte", {{200'000, "x"}, {202'000, "\x03\x03z"}}, "x\x03\x03z"},
      {"more than a second apart",
       {{200'000, "x"}, {202'000, "\x03"}, {203'500, "\x03"}, {205'000, "\x03"}},
       "x\x03\x03\x03"},
      {"EF after a long pause", {{200'000, "x"}, {204'000, "\x03\x01"}}, "x\x03\x01"},
  };
  for (const auto& c : cases) {
    LinkedTnc fresh;
    fresh.go_transparent();
    std::string sent;
    for (const Step& s : c.steps) {
      fresh.at(s.at, s.bytes);
      sent += fresh.radio();
    }
    // Ticks on for 3 seconds in steps of 250 ms, long enough for the guard time to run out, so
    // that 3s still held are released and collected.
    for (long t = c.steps.back().at; t <= c.steps.back().at + 3000; t += 250) {
      fresh.tick_at(t);
      sent += fresh.radio();
    }
    EXPECT_EQ(sent, c.radio) << c.name;
    EXPECT_EQ(fresh.tnc_.mode(), Tnc::Mode::Transparent) << c.name;
  }
}

TEST_F(TncModes, EscapeWorksAgainAfterReturningToTransparentMode) {
  go_transparent();
  at(200'000, "\x03\x03\x03");
  tick_at(201'100);
  ASSERT_EQ(tnc_.mode(), Tnc::Mode::Command);
  // The count of 3s and the guard time must start afresh here; something left over from the first
  // escape would upset the second. The last check shows that none of the six 3s reached the radio.
  at(202'000, "TRANS\r");
  at(204'000, "\x03\x03\x03");
  tick_at(205'100);
  EXPECT_EQ(tnc_.mode(), Tnc::Mode::Command);
  EXPECT_EQ(radio(), "");
}

// ---- flow control

struct FlowTnc : LinkedTnc {
  // A tiny buffer: XOFF goes out at 10 bytes. The 3 is the low mark for XON, which does not come
  // with 5 bytes waiting but does with 2.
  FlowTnc() : LinkedTnc(Tnc::Config{10, 3, "NOCALL"}) {}
};
constexpr char kXoff = 0x13, kXon = 0x11;

class TncFlow : public ::testing::Test, protected FlowTnc {};

TEST_F(TncFlow, XoffWhenTheBufferFillsAndXonWhenThereIsRoom) {
  // No carriage return yet, so nothing can be sent, but typed bytes fill the buffer all the same.
  // The tenth brings the XOFF.
  send("123456789");
  EXPECT_EQ(tnc_.take_to_host(), "");
  EXPECT_FALSE(tnc_.xoff_sent());
  send("0");
  EXPECT_EQ(tnc_.take_to_host(), std::string(1, kXoff));
  send("abcd\r");
  EXPECT_EQ(tnc_.take_to_host(), "") << "XOFF is sent once";
  // Of the 15 bytes held, 10 go and 5 stay; the next 3 leave 2, which is low enough for XON.
  EXPECT_EQ(tnc_.transmit(10), "1234567890");
  EXPECT_EQ(tnc_.take_to_host(), "") << "still 5 bytes waiting: no XON yet";
  EXPECT_EQ(tnc_.transmit(3), "abc");
  EXPECT_EQ(tnc_.take_to_host(), std::string(1, kXon));
  EXPECT_FALSE(tnc_.xoff_sent());
  EXPECT_EQ(tnc_.take_bytes_after_xoff(), std::vector<size_t>{5}) << "abcd CR came after the XOFF";
  EXPECT_EQ(tnc_.take_bytes_after_xoff(), std::vector<size_t>{}) << "counted once";
}

TEST_F(TncFlow, XonComesWhenTheRadioIsDoneEvenInTheMiddleOfALine) {
  send("12345\rabcd");  // 6 bytes released, 4 typed of the next line
  ASSERT_EQ(tnc_.take_to_host(), std::string(1, kXoff));
  // The 4 bytes left are above the low mark, but they belong to an unfinished line that transmit()
  // cannot take. Waiting for them to drain would hold both sides for ever, so XON is sent once
  // nothing released is left.
  EXPECT_EQ(tnc_.transmit(6), "12345\r");
  EXPECT_EQ(tnc_.take_to_host(), std::string(1, kXon)) << "the computer, held, cannot end the line";
  send("\r");
  EXPECT_EQ(tnc_.transmit(10), "abcd\r");
}

TEST_F(TncFlow, ItsOwnXoffAndXonCharacters) {
  settings("XOFF $14\rXON $15\r");
  // Twelve bytes, over the mark of 10. The carriage return releases the line, so that transmit(12)
  // can empty the buffer and bring the XON.
  send(std::string(11, 'a') + "\r");
  EXPECT_EQ(tnc_.take_to_host(), "\x14");
  tnc_.transmit(12);
  EXPECT_EQ(tnc_.take_to_host(), "\x15");
}

TEST_F(TncFlow, NoFlowControlWithFlowAndXflowOff) {
  settings("FLOW OFF\rXFLOW OFF\r");
  send(std::string(50, 'a'));
  EXPECT_EQ(tnc_.take_to_host(), "");
}

TEST_F(TncFlow, TurningFlowControlOffWhileHeldSendsXon) {
  send(std::string(12, 'a'));
  ASSERT_EQ(tnc_.take_to_host(), std::string(1, kXoff));
  // CTRL-C has a string of its own because the F of FLOW is a hexadecimal digit and would be taken
  // into the \x escape.
  send("\x03");
  send("FLOW OFF\rXFLOW OFF\r");
  // The XON comes among the answers to the two commands, hence the search. Without it the computer
  // would stay held, as no later XON could be expected with flow control off.
  EXPECT_NE(tnc_.take_to_host().find(kXon), std::string::npos);
}

TEST_F(TncFlow, TransparentModeUsesFlowControlOnlyWithTxflow) {
  go_transparent();
  send(std::string(20, 'a'));
  EXPECT_EQ(tnc_.take_to_host(), "");
  radio();
  tnc_.tick(now_);
  // No XOFF was sent, so emptying the buffer must not produce an XON either.
  EXPECT_EQ(tnc_.take_to_host(), "");

  FlowTnc with;
  with.settings("txflow on\r");
  with.go_transparent();
  with.send(std::string(20, 'a'));
  EXPECT_EQ(with.tnc_.take_to_host(), std::string(1, kXoff));
  with.radio();
  EXPECT_EQ(with.tnc_.take_to_host(), std::string(1, kXon));
}

TEST_F(TncFlow, ComputersStopAndStartHoldTheOutputButNotXonXoff) {
  send("\x03");
  tnc_.take_to_host();
  // The command is carried out while the output is held; only its answer waits for the START.
  send("\x13MYCALL\r");
  EXPECT_EQ(tnc_.take_to_host(), "") << "held by STOP";
  send("\x11");
  EXPECT_EQ(tnc_.take_to_host(), "MYCALL NOCALL\r\ncmd:");
  // Held again, now in converse mode. The 12 bytes that follow cross the mark, and the XOFF must
  // pass the hold, or the computer would go on filling the buffer.
  send("CONV\r\x13");
  send(std::string(11, 'a') + "\r");
  EXPECT_EQ(tnc_.take_to_host(), std::string(1, kXoff)) << "flow characters are sent while held";
  EXPECT_EQ(tnc_.transmit(100), std::string(11, 'a') + "\r") << "STOP and START are not passed on";
}

TEST_F(TncFlow, TransparentModeObeysStopOnlyWithTrflow) {
  go_transparent();
  // With TRFLOW at its default of OFF, both characters are data. With it ON, below, they are
  // obeyed and removed, leaving only the x.
  send("\x13x\x11");
  EXPECT_EQ(radio(), "\x13x\x11");

  FlowTnc with;
  with.settings("trflow on\r");
  with.go_transparent();
  with.send("\x13x\x11");
  EXPECT_EQ(with.radio(), "x");
}

TEST_F(TncFlow, StopsReadingTheComputerFarOverTheMark) {
  EXPECT_TRUE(tnc_.wants_host_input());
  // A second limit, far above the mark of 10 for XOFF: with 16384 bytes waiting the TNC takes no
  // more input, and with 100 of them sent it does again.
  send(std::string(16384, 'a'));
  EXPECT_FALSE(tnc_.wants_host_input());
  tnc_.transmit(100);
  EXPECT_TRUE(tnc_.wants_host_input());
}

TEST_F(TncModes, DroppedLinkReturnsToCommandMode) {
  // Unlike CTRL-C, which sends the typed part, a lost link throws it away: nothing is left
  // pending.
  send("half a line");
  tnc_.link_down();
  EXPECT_EQ(tnc_.take_to_host(), "*** DISCONNECTED\r\ncmd:");
  EXPECT_EQ(tnc_.mode(), Tnc::Mode::Command);
  EXPECT_FALSE(tnc_.connected());
  EXPECT_EQ(tnc_.tx_pending(), 0u);
}

}  // namespace
}  // namespace tnc
