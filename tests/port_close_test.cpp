// SPDX-License-Identifier: GPL-3.0-or-later
// Closing the port hands over what is still unsent: the close waits as long
// as the TNC goes on taking bytes, and gives up, dropping the rest, only once
// it has taken none for SerialChannel::kCloseStall, also while the TNC still
// talks (what it says is not read any more, and does not end the waits).
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/kestav_fixture.h"

namespace kestav {
namespace {

using sim::SimPlatform;
using testing::KestavTest;

class PortCloseTest : public KestavTest {};

TEST_F(PortCloseTest, WaitsWhileBytesDrainAndGivesUpOnlyWhenTheyStop) {
  struct Case {
    const char* what;
    std::optional<size_t> takes_until_it_stops;  // none: the TNC takes everything in the end
    bool talks = false;                          // it sends a line every half second meanwhile
  };
  const std::string out(10'000, 'x');
  constexpr size_t kPiece = 1000;
  const Nanos every = SerialChannel::kCloseStall * 3 / 4;  // each piece comes within the close's patience
  for (const Case& c : {Case{"drains slowly", std::nullopt}, Case{"stops after 3000 bytes", 3000},
                        Case{"drains slowly and talks", std::nullopt, true},
                        Case{"stops after 3000 bytes and talks", 3000, true}}) {
    SCOPED_TRACE(c.what);
    ready();
    if (c.talks)
      for (int i = 1; i <= 60; ++i) w.tnc_sends_at(w.t + i * SimPlatform::sec(0.5), "busy channel\r\n");
    // The TNC takes a piece at a time, with a pause after each.
    w.take_at_most = kPiece;
    w.stop_taking(w.t + every);
    Nanos last_taken = -1;
    size_t taken = 0;
    w.on_write = [&](SimPlatform& q, const std::string& chunk) {
      last_taken = q.t;
      taken += chunk.size();
      if (c.takes_until_it_stops && taken >= *c.takes_until_it_stops)
        q.stop_taking();
      else
        q.stop_taking(q.t + every);
    };
    svc.serial.send(out);
    const Nanos closed_at = w.t;
    svc.serial.close();
    w.on_write = nullptr;
    EXPECT_FALSE(w.port_open);
    if (!c.takes_until_it_stops) {
      EXPECT_EQ(w.sent, out);
      EXPECT_EQ(w.discarded, 0u);
      EXPECT_EQ(last_taken, closed_at + 10 * every);
    } else {
      EXPECT_EQ(w.sent, out.substr(0, *c.takes_until_it_stops));
      EXPECT_EQ(w.discarded, out.size() - *c.takes_until_it_stops);
      EXPECT_EQ(w.t, last_taken + SerialChannel::kCloseStall) << "gave up at the wrong time";
    }
    w.take_at_most.reset();
    w.take_again();
    w.discarded = 0;
  }
}

}  // namespace
}  // namespace kestav
