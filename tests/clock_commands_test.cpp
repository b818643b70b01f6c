// SPDX-License-Identifier: GPL-3.0-or-later
// DAYTIME and DATETIME: the clock command built from the computer's date and
// time, the confirmation in the TNC window, and the command sent by the
// dispatcher.
#include "commands/clock_commands.h"

#include <gtest/gtest.h>

#include <string>

#include "core/flow_control.h"
#include "core/windows.h"
#include "platform/services.h"
#include "program/main_loop.h"
#include "program/screen_frame.h"
#include "support/kestav_fixture.h"

namespace kestav::testing {
namespace {

using sim::SimPlatform;

constexpr uint8_t attr(int fg) {
  return static_cast<uint8_t>(0x10 | fg);
}

class ClockTest : public KestavTest {
 protected:
  void SetUp() override { ready(); }
  bool loop() {
    return step([&] { main_loop(app); });
  }
  // The state the dispatcher leaves before calling a clock routine.
  void enter_as_dispatcher() {
    enter_tnc_window(app);
    scr().set_colors(15, 1);
  }
};

struct Instant {
  LocalTime at;
  const char* kpc4;   // the 20-character command
  const char* tiny2;  // the 18-character command
};

const Instant kInstants[] = {
    {{1995, 3, 14, 12, 30, 45, 0}, "DAYTIME 950314123045", "DAYTIME 9503141230"},
    {{2000, 1, 1, 0, 0, 0, 0}, "DAYTIME 000101000000", "DAYTIME 0001010000"},
    {{1999, 12, 31, 9, 5, 7, 0}, "DAYTIME 991231090507", "DAYTIME 9912310905"},
    // Rounded to the nearest second: from half a second up.
    {{2024, 2, 29, 23, 58, 59, 499'999'999}, "DAYTIME 240229235859", "DAYTIME 2402292358"},
    {{2024, 2, 29, 23, 58, 59, 500'000'000}, "DAYTIME 240229235900", "DAYTIME 2402292359"},
    // The last half second of a day reads as midnight of that same day.
    {{1999, 12, 31, 23, 59, 59, 500'000'000}, "DAYTIME 991231000000", "DAYTIME 9912310000"},
    {{2023, 6, 30, 23, 59, 59, 999'000'000}, "DAYTIME 230630000000", "DAYTIME 2306300000"},
};

TEST_F(ClockTest, CommandTextsAtFixedInstants) {
  for (const Instant& c : kInstants) {
    SCOPED_TRACE(c.kpc4);
    for (const bool kpc4 : {true, false}) {
      w.t = 0;
      w.start_time = c.at;
      enter_as_dispatcher();
      EXPECT_EQ((kpc4 ? set_kpc4_clock : set_tiny2_clock)(app), kpc4 ? c.kpc4 : c.tiny2);
    }
  }
}

TEST_F(ClockTest, TheVirtualClockMovesTheCommandOn) {
  w.start_time = {1999, 12, 31, 23, 59, 58, 0};
  w.t = SimPlatform::sec(1.5);  // 23:59:59.5
  enter_as_dispatcher();
  EXPECT_EQ(set_kpc4_clock(app), "DAYTIME 991231000000");
  w.t = SimPlatform::sec(2.0);  // midnight: the new day
  enter_as_dispatcher();
  EXPECT_EQ(set_kpc4_clock(app), "DAYTIME 000101000000");
}

TEST_F(ClockTest, ConfirmationsAfterAnEmptyLineInTheirColours) {
  struct Case {
    std::string (*run)(App&);
    const char* confirmation;
    int colour;        // of the confirmation
    int colour_after;  // left in force
  };
  for (const Case& c : {Case{set_kpc4_clock, " has been sent to your TNC.", 7, 14},
                        Case{set_tiny2_clock, " has been sent to your TINY2.", 15, 15}}) {
    SCOPED_TRACE(c.confirmation);
    select_tnc_window(app);
    scr().clear();
    scr().locate(5, 10);
    save_tnc_cursor(app);
    enter_as_dispatcher();
    const std::string text = c.run(app) + c.confirmation;
    EXPECT_EQ(tnc_row(5), std::string(80, ' '));
    EXPECT_EQ(tnc_row(6), text + std::string(80 - text.size(), ' '));
    EXPECT_EQ(scr().at(3 + 6, 1).attr, attr(c.colour));
    EXPECT_EQ(scr().at(3 + 6, static_cast<int>(text.size())).attr, attr(c.colour));
    EXPECT_EQ(scr().cursor_row(), 7);
    EXPECT_EQ(scr().cursor_col(), 1);
    EXPECT_EQ(scr().fg(), c.colour_after);
    EXPECT_EQ(scr().bg(), 1);
    EXPECT_EQ(w.sent, "");  // sending is the dispatcher's
  }
}

TEST_F(ClockTest, CommandWordsSendTheClockCommand) {
  struct Case {
    const char* word;
    const char* sent;
    const char* confirmation;
    int colour;
  };
  w.start_time = {2001, 9, 8, 7, 6, 5, 0};
  for (const Case& c : {Case{"DAYTIME", "DAYTIME 010908070605", " has been sent to your TNC.", 7},
                        Case{"daytime", "DAYTIME 010908070605", " has been sent to your TNC.", 7},
                        Case{"DATETIME", "DAYTIME 0109080706", " has been sent to your TINY2.", 15},
                        Case{"datetime", "DAYTIME 0109080706", " has been sent to your TINY2.", 15}}) {
    SCOPED_TRACE(c.word);
    select_tnc_window(app);
    scr().clear();
    save_tnc_cursor(app);
    app.session.receive_buffer.clear();
    w.sent.clear();
    w.type(std::string(c.word) + "\r");
    loop();
    EXPECT_EQ(w.sent, std::string(c.sent) + "\r");
    EXPECT_EQ(app.session.receive_buffer.text(), "\x01" + std::string(c.sent) + std::string("\0\r", 2));
    // The confirmation follows the empty line; the echo of the command
    // goes to the TNC cursor, which is that empty line.
    const std::string confirmation = std::string(c.sent) + c.confirmation;
    EXPECT_EQ(tnc_row(2).substr(0, confirmation.size() + 1), confirmation + " ");
    EXPECT_EQ(scr().at(3 + 2, 1).attr, attr(c.colour));
    EXPECT_EQ(tnc_row(1).substr(0, std::string(c.sent).size() + 1), std::string(c.sent) + " ");
    EXPECT_EQ(scr().at(3 + 1, 1).attr, attr(7));
    EXPECT_EQ(scr().fg(), 14);
  }
}

TEST_F(ClockTest, MixedCaseWordIsSentUnchanged) {
  w.type("DayTime\rDATETIME \r");
  loop();
  EXPECT_EQ(w.sent, "DayTime\rDATETIME \r");
}

}  // namespace
}  // namespace kestav::testing
