// SPDX-License-Identifier: GPL-3.0-or-later
// The receive queue of a serial device: bytes come out in the order they
// went in however appends and reads interleave (the unread part is moved to
// the front of the buffer now and then), and past the bound what arrives is
// dropped and counted.
#include "platform/receive_queue.h"

#include <gtest/gtest.h>

#include <random>
#include <span>
#include <vector>

namespace kestav {
namespace {

// Byte i of the stream.
uint8_t stream_byte(uint64_t i) {
  return static_cast<uint8_t>((i * 131 + (i >> 8)) & 0xff);
}

TEST(ReceiveQueue, BytesLeaveInOrderAcrossAppendsReadsAndCompaction) {
  std::mt19937 gen(1517);
  ReceiveQueue q;
  uint64_t in = 0, out = 0;
  std::vector<uint8_t> chunk, got;
  for (int step = 0; step < 4000; ++step) {
    // Appends and reads of all sizes, the reads a little ahead on average so
    // that the queue empties now and then, and sometimes leaves a few bytes.
    const size_t n = std::uniform_int_distribution<size_t>(1, 5000)(gen);
    const unsigned what = gen() % 4;
    if (what == 0) {
      chunk.resize(n);
      for (auto& b : chunk) b = stream_byte(in++);
      q.append(chunk.data(), chunk.size());
    } else if (what == 1) {
      // A device reading into the room at the end, taking less than offered.
      const std::span<uint8_t> room = q.space(n);
      ASSERT_EQ(room.size(), n);
      const size_t k = std::uniform_int_distribution<size_t>(0, n)(gen);
      for (size_t i = 0; i < k; ++i) room[i] = stream_byte(in++);
      q.commit(k);
    } else {
      got.assign(n + 100, 0);
      const size_t k = q.read(got.data(), n + 100);
      ASSERT_EQ(k, std::min<uint64_t>(n + 100, in - out));
      for (size_t i = 0; i < k; ++i) ASSERT_EQ(got[i], stream_byte(out++)) << "byte " << out - 1;
    }
    ASSERT_EQ(q.size(), in - out);
  }
  EXPECT_EQ(q.overrun(), 0u);
}

TEST(ReceiveQueue, PastTheBoundWhatArrivesIsDroppedAndCounted) {
  ReceiveQueue q;
  std::vector<uint8_t> fill(ReceiveQueue::kMax - 10, 'a');
  q.append(fill.data(), fill.size());
  const std::vector<uint8_t> more{'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A', 'B', 'C', 'D', 'E'};
  q.append(more.data(), more.size());  // room for the first 10
  EXPECT_EQ(q.size(), ReceiveQueue::kMax);
  EXPECT_EQ(q.overrun(), 5u);
  q.append(more.data(), more.size());  // no room at all
  EXPECT_EQ(q.overrun(), 20u);

  // Reading makes room again; the bytes kept are the ones that came first.
  std::vector<uint8_t> got(fill.size());
  ASSERT_EQ(q.read(got.data(), got.size()), fill.size());
  got.assign(20, 0);
  ASSERT_EQ(q.read(got.data(), got.size()), 10u);
  EXPECT_EQ(std::string(got.begin(), got.begin() + 10), "0123456789");
  q.append(more.data(), more.size());
  EXPECT_EQ(q.size(), more.size());
  EXPECT_EQ(q.overrun(), 20u);
}

}  // namespace
}  // namespace kestav
