// SPDX-License-Identifier: GPL-3.0-or-later
// One direction of the simulated radio link: bytes leave at the link's speed,
// 8 data bits with a start and a stop bit each, so baud / 10 bytes per second.
// A speed of 0 is an unlimited link.
//
// The pacer does not hold the bytes; the sending side keeps its queue and
// the pacer says how many of them have crossed by a given time. A busy spell
// starts when bytes are found waiting and ends when the queue runs dry.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>

#include "tncsim/clock.h"

namespace tncsim {

class Pacer {
 public:
  static constexpr long kMaxBaud = 1'000'000;
  explicit Pacer(long baud) : baud_(std::min(baud, kMaxBaud)) {}

  // How many of the `waiting` bytes have crossed by now.
  size_t allow(Nanos now, size_t waiting) {
    if (baud_ <= 0) return waiting;
    if (waiting == 0) {
      busy_ = false;
      return 0;
    }
    if (!busy_) {
      busy_ = true;
      start_ = now;
      sent_ = 0;
    }
    // elapsed * baud / 10 s, split so that long spells cannot overflow
    const Nanos elapsed = std::max<Nanos>(0, now - start_);
    const int64_t crossed = elapsed / kTen * baud_ + elapsed % kTen * baud_ / kTen;
    const size_t n = std::min(waiting, static_cast<size_t>(std::max<int64_t>(0, crossed - sent_)));
    sent_ += static_cast<int64_t>(n);
    if (n == waiting) busy_ = false;  // the next bytes start a new spell when they come
    return n;
  }

  // When the next `batch` of the waiting bytes (all of them, if fewer) will
  // have crossed. Waking for a batch rather than for every byte keeps a
  // fast link from waking its owner thousands of times a second.
  std::optional<Nanos> next(size_t waiting, size_t batch = 1) const {
    if (waiting == 0 || baud_ <= 0 || !busy_) return std::nullopt;
    const int64_t k = sent_ + static_cast<int64_t>(std::max<size_t>(1, std::min(waiting, batch)));
    return start_ + k / baud_ * kTen + (k % baud_ * kTen + baud_ - 1) / baud_;
  }
  // The bytes that cross in `span`, at least one.
  size_t batch_for(Nanos span) const {
    if (baud_ <= 0) return 1;
    return std::max<size_t>(1, static_cast<size_t>(span / kMilli * baud_ / 10'000));
  }

  long baud() const { return baud_; }

 private:
  static constexpr Nanos kTen = 10 * kSecond;  // one bit per second moves a byte in 10 s
  long baud_;
  bool busy_ = false;
  Nanos start_ = 0;
  int64_t sent_ = 0;
};

}  // namespace tncsim
