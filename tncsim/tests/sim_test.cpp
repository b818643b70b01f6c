// SPDX-License-Identifier: GPL-3.0-or-later
// The whole simulation on a virtual clock: the radio's pace, connecting and
// signing off, a computer posting a file that obeys XOFF/XON, and a run
// that only ever wakes at the simulation's own deadlines.
#include "tncsim/sim.h"

#include <gtest/gtest.h>

#include <string>

#include "tncsim/tests/tncsim_dir.h"

namespace tncsim {
namespace {

using tncsim::testing::TempDir;

TEST(Pacer, BytesCrossAtATenthOfTheBitRate) {
  Pacer p(1200);  // 120 bytes a second
  EXPECT_EQ(p.allow(0, 1000), 0u);
  EXPECT_EQ(p.allow(kSecond / 2, 1000), 60u);
  ASSERT_TRUE(p.next(940));
  EXPECT_EQ(*p.next(940), 61 * kSecond / 120 + 1);  // rounded up to the next nanosecond
  EXPECT_EQ(p.allow(kSecond, 940), 60u);
  EXPECT_EQ(p.allow(100 * kSecond, 20), 20u) << "never more than is waiting";
  EXPECT_FALSE(p.next(0));
  // A new spell starts when bytes come again, not counting the idle time.
  EXPECT_EQ(p.allow(200 * kSecond, 10), 0u);
  EXPECT_EQ(p.allow(200 * kSecond + kSecond / 12 + 1, 10), 10u);
  // Waking for a batch: the time the tenth byte from here has crossed.
  Pacer b(19200);  // 1920 bytes a second
  EXPECT_EQ(b.batch_for(20 * kMilli), 38u);
  EXPECT_EQ(Pacer(1200).batch_for(kMilli), 1u) << "at least one";
  b.allow(0, 100);
  EXPECT_EQ(*b.next(100, 10), (10 * kSecond + 1919) / 1920);
  EXPECT_EQ(*b.next(3, 10), (3 * kSecond + 1919) / 1920) << "no more than are waiting";
  EXPECT_EQ(b.allow(*b.next(100, 10), 100), 10u);
  Pacer unlimited(0);
  EXPECT_EQ(unlimited.allow(0, 12345), 12345u);
  EXPECT_FALSE(unlimited.next(5));
}

// A computer on the TNC's serial line, with the virtual clock.
class SimTest : public ::testing::Test {
 protected:
  explicit SimTest(long baud = 1200, size_t buffer = 1000, bool connected = false) {
    cfg_.baud = baud;
    cfg_.buffer = buffer;
    cfg_.dir = dir_.path();
    cfg_.connected = connected;
    sim_ = std::make_unique<Sim>(cfg_);
  }
  void type(std::string_view bytes) { sim_->from_host(bytes, now_); }
  // Runs the clock in steps of 10 ms, collecting the TNC's output.
  std::string run_for(Nanos d) {
    const Nanos end = now_ + d;
    while (now_ < end) {
      now_ += 10 * kMilli;
      sim_->advance(now_);
      got_ += sim_->take_to_host();
    }
    return got_;
  }
  bool run_until_text(std::string_view text, Nanos limit) {
    for (Nanos end = now_ + limit; now_ < end;) {
      run_for(10 * kMilli);
      if (got_.find(text) != std::string::npos) return true;
    }
    return false;
  }

  TempDir dir_;
  SimConfig cfg_;
  std::unique_ptr<Sim> sim_;
  Nanos now_ = 0;
  std::string got_;
};

TEST_F(SimTest, ConnectsToTheStationWhichGreetsAtTheLinkSpeed) {
  type("ECHO OFF\rC MBOX\r");
  got_.clear();
  ASSERT_TRUE(run_until_text("*** CONNECTED to MBOX\r\n", kSecond)) << got_;
  const Nanos connected_at = now_;
  EXPECT_EQ(sim_->tnc().mode(), Tnc::Mode::Converse);
  const std::string greeting =
      "Hello NOCALL, this is MBOX, the tncsim mailbox.\r\nType H for help.\r\nMBOX>\r\n";
  ASSERT_TRUE(run_until_text(greeting, 5 * kSecond)) << got_;
  // 69 bytes at 120 bytes a second: a little over half a second.
  EXPECT_GE(now_ - connected_at, 550 * kMilli);
  EXPECT_LE(now_ - connected_at, 650 * kMilli);
}

TEST_F(SimTest, AnUnknownCallsignGoesUnanswered) {
  type("C NOBODY\r");
  ASSERT_TRUE(run_until_text("*** retry count exceeded\r\n*** DISCONNECTED\r\ncmd:", 10 * kSecond)) << got_;
  EXPECT_FALSE(sim_->tnc().connected());
}

TEST_F(SimTest, StationSignOffAndDisconnectDropTheLink) {
  type("C MBOX\r");
  ASSERT_TRUE(run_until_text("MBOX>", 5 * kSecond));
  type("B\r");
  ASSERT_TRUE(run_until_text("73 de MBOX. Bye.\r\n*** DISCONNECTED\r\ncmd:", 5 * kSecond)) << got_;
  type("C MBOX\r");
  ASSERT_TRUE(run_until_text("*** CONNECTED to MBOX", 5 * kSecond));
  type(
      "\x03"
      "D\r");
  ASSERT_TRUE(run_until_text("*** DISCONNECTED", 5 * kSecond)) << got_;
  EXPECT_FALSE(sim_->tnc().connected());
}

class SimPosting : public SimTest {
 protected:
  SimPosting() : SimTest(9600, 200, true) {}
};

// The computer posts a file a byte at a time, stopping at XOFF until XON.
TEST_F(SimPosting, AFileSentUnderFlowControlArrivesWhole) {
  type(
      "\x03"
      "ECHO OFF\rFLOW ON\rXOFF $13\rXON  $11\rCONV\r");
  run_for(100 * kMilli);
  std::string text;
  for (int i = 0; text.size() < 6000; ++i)
    text += "Line " + std::to_string(i) + " of the posted file, some words.\r";
  size_t at = 0, most_waiting = 0;
  int xoffs = 0, xons = 0;
  bool paused = false;
  while (at < text.size() && now_ < 60 * kSecond) {
    for (char c : sim_->take_to_host()) {
      if (c == 0x13) ++xoffs, paused = true;
      if (c == 0x11) ++xons, paused = false;
    }
    if (!paused) type(text.substr(at++, 1));
    most_waiting = std::max(most_waiting, sim_->tnc().tx_pending());
    now_ += kMilli / 4;
    sim_->advance(now_);
  }
  run_for(10 * kSecond);
  EXPECT_GE(xoffs, 3);
  EXPECT_GE(xons, xoffs - 1);
  EXPECT_LE(most_waiting, 210u) << "the computer stopped at XOFF";
  // 6000 bytes at 960 a second: at least six seconds.
  EXPECT_GE(now_, 6 * kSecond);
  std::string lines = text;
  for (char& c : lines)
    if (c == '\r') c = '\n';
  EXPECT_EQ(dir_.read("received.txt"), lines);
  EXPECT_NE(got_.find("lines received, kept in received.txt."), std::string::npos) << got_;
}

// Woken only at next_deadline(): if a deadline were missing the station's
// answer would never come.
TEST_F(SimTest, DeadlinesAloneDriveAWholeExchange) {
  type("C MBOX\r");
  std::string out;
  bool asked = false;
  for (int i = 0; i < 100000; ++i) {
    out += sim_->take_to_host();
    if (!asked && out.find("MBOX>") != std::string::npos) {
      type("H\r");
      asked = true;
    }
    if (out.find("Any other text is kept in received.txt.\r\nMBOX>\r\n") != std::string::npos) break;
    const auto d = sim_->next_deadline();
    ASSERT_TRUE(d) << "the simulation went to sleep with work left: " << out;
    ASSERT_GE(*d, now_);
    now_ = *d;
    sim_->advance(now_);
  }
  EXPECT_NE(out.find("Any other text is kept in received.txt."), std::string::npos) << out;
  EXPECT_FALSE(sim_->next_deadline()) << "idle: nothing to wake for";
}

}  // namespace
}  // namespace tncsim
