// SPDX-License-Identifier: GPL-3.0-or-later
// The line model behind paced sending: bit times a byte, the FIFO's room
// over time, no credit after an idle spell, and no drift over a long run.
#include "platform/line_budget.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/serial_descriptor.h"

namespace kestav {
namespace {

TEST(LineBudget, BitTimesAByteAreStartDataParityAndStopBits) {
  const struct {
    const char* descriptor;
    int bits;
  } cases[] = {{"COM1:9600,N,8,1", 10}, {"COM1:9600,E,8,1", 11}, {"COM1:9600,N,8,2", 11},
               {"COM1:9600,E,7,1", 10}, {"COM1:9600,M,8,2", 12}, {"COM1:300,N,5,1", 7}};
  for (const auto& c : cases)
    EXPECT_EQ(line_bits_per_byte(parse_serial_descriptor(c.descriptor)), c.bits) << c.descriptor;
}

TEST(LineBudget, AFifoAtOnceThenOneByteEachByteTimeAndNoCreditAfterAnIdleSpell) {
  LineBudget line(9600, 10);  // 1 041 666.67 ns a byte
  const Nanos t0 = 5 * kSecond;
  EXPECT_EQ(line.room(t0), LineBudget::kFifo);
  line.spend(t0, LineBudget::kFifo);
  EXPECT_EQ(line.room(t0), 0u);
  EXPECT_EQ(line.room(t0 + 1'041'666), 0u) << "a byte time is not over yet";
  EXPECT_EQ(line.room(t0 + 1'041'667), 1u);
  EXPECT_EQ(line.room_at(t0), t0 + 1'041'667);
  EXPECT_EQ(line.room_at(t0, 8), t0 + 8'333'334);  // 8 byte times, rounded up
  EXPECT_EQ(line.room(line.room_at(t0, 8)), 8u);
  EXPECT_EQ(line.room(line.room_at(t0, 8) - 1), 7u);
  // Idle for a minute: room for one FIFO, not for a minute's bytes.
  const Nanos later = t0 + 60 * kSecond;
  EXPECT_EQ(line.room(later), LineBudget::kFifo);
  line.spend(later, LineBudget::kFifo);
  EXPECT_EQ(line.room(later), 0u);
}

TEST(LineBudget, ALongRunKeepsTheLinesRateExactly) {
  for (const long speed : {75L, 1200L, 9600L, 115200L}) {
    SCOPED_TRACE(speed);
    LineBudget line(speed, 11);
    Nanos t = 0;
    const int64_t bytes = 200'000;
    for (int64_t sent = 0; sent < bytes;) {
      t = line.room_at(t, LineBudget::kRefill);
      ASSERT_GE(line.room(t), LineBudget::kRefill);
      const size_t n = std::min(line.room(t), static_cast<size_t>(bytes - sent));
      line.spend(t, n);
      sent += static_cast<int64_t>(n);
    }
    // The line has carried everything at 11 bits a byte, to the nanosecond.
    const Nanos end = line.room_at(t, LineBudget::kFifo);
    const int64_t line_ns = (bytes * 11 * kSecond + speed - 1) / speed;
    EXPECT_NEAR(static_cast<double>(end), static_cast<double>(line_ns), 1.0);
  }
}

}  // namespace
}  // namespace kestav
