// SPDX-License-Identifier: GPL-3.0-or-later
// A failure that the error handler answers with a retry (error 5, the
// not-found report) raised inside a running command: the retry runs the
// main loop's pass again, so the command must not be left half done. Every
// command closes its channels, switches its events off and takes the TNC
// out of transparent mode on that way out too.
#include <gtest/gtest.h>

#include <string>

#include "platform/kerror.h"
#include "program/main_loop.h"
#include "support/kestav_fixture.h"

namespace kestav::testing {
namespace {

using sim::SimPlatform;

class FailureInsideACommandTest : public KestavTest {
 protected:
  void SetUp() override { ready(); }
};

TEST_F(FailureInsideACommandTest, EveryCommandIsLeftWholeWhenAStepInsideItFails) {
  struct Case {
    const char* what;
    std::string keys;  // up to the wait the failure comes from
    bool port_stops;   // the port takes nothing from then on
    std::string exit;  // what takes the TNC out of transparent mode; empty: not in it
  };
  const Case cases[] = {
      {"POST, the port taking nothing", "POST\rBIG.TXT\r", true, ""},
      {"SAVE, recording", "SAVE\rLOG.TXT\r\ry\r", false, ""},
      {"YAPPD, waiting for the first byte", "YAPPD\rSEND X\r", false,
       "\x03\x03\x03"
       "conv\r"},
      {"YAPPU, waiting for RR", "YAPPU\rBIG.TXT\r", false,
       "\x03\x03\x03"
       "CONV\r"},
  };
  write_file("BIG.TXT", std::string(3000, 'a'));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    w.take_again();
    w.sent.clear();
    w.script([&](SimPlatform& p) {
      p.type(c.keys);
      if (c.port_stops) p.stop_taking();
    });
    bool raised = false;
    w.script([&](SimPlatform&) {
      raised = true;
      throw KError(err::kIllegalFunctionCall);
    });
    step([&] { main_loop(app); });
    ASSERT_TRUE(raised);
    for (int channel : {2, 3, 5, 6}) EXPECT_FALSE(svc.files.is_open(channel)) << "channel " << channel;
    EXPECT_FALSE(svc.loop.receive_event_on());
    EXPECT_FALSE(app.flow.stop_requested);
    EXPECT_FALSE(app.flow.paused);
    if (!c.exit.empty()) {
      ASSERT_GE(w.sent.size(), c.exit.size());
      EXPECT_EQ(w.sent.substr(w.sent.size() - c.exit.size()), c.exit) << "still transparent";
    }
  }
}

}  // namespace
}  // namespace kestav::testing
