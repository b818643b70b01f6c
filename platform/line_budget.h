// SPDX-License-Identifier: GPL-3.0-or-later
// How far the program may run ahead of its serial line.
//
// A UART sends a byte in one start bit, the data bits, the parity bit if
// any and the stop bits: 10 bit times at 8N1, 11 with parity or two stop
// bits. Whatever the program hands over faster than that waits in the
// driver's queue (some KiB on a tty, more in a pty or on a network port)
// and still goes out after the far end has said XOFF. The budget is a model
// of the line as a clock: each byte handed over keeps the line busy for one
// byte time from when the line is free, and a sender that asks before each
// byte keeps at most kFifo bytes ahead of what the line has carried -- as
// much as a UART's transmit FIFO holds.
//
// An idle line does not save up: once it has carried everything, the next
// byte starts it afresh at that moment, so a pause (XOFF, a slow disk)
// leaves room for one FIFO and no more.
//
// Times are the monotonic clock of the caller (the platform's, virtual in
// the tests); the model keeps whole nanoseconds and the remainder of each
// byte time exactly, so a long run does not drift from the line's rate.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"
#include "platform/serial_descriptor.h"

namespace kestav {

// Bit times a byte takes on the line with these settings.
int line_bits_per_byte(const SerialSettings& s);

class LineBudget {
 public:
  // A UART's transmit FIFO.
  static constexpr size_t kFifo = 16;
  // What a paced sender waits for once the FIFO is full: half of it, so
  // that it wakes once for several bytes and the line still has the other
  // half to carry meanwhile.
  static constexpr size_t kRefill = kFifo / 2;

  LineBudget() : LineBudget(9600, 10) {}
  LineBudget(long bits_per_second, int bits_per_byte);

  // Bytes that may be handed over at now without running more than kFifo
  // ahead of the line.
  size_t room(Nanos now) const;
  // The first time, not before now, at which room() is at least bytes
  // (at most kFifo).
  Nanos room_at(Nanos now, size_t bytes = 1) const;
  // The line takes bytes handed over at now.
  void spend(Nanos now, size_t bytes);
  // One byte's time on the line, rounded up.
  Nanos byte_time() const { return (cost_ + speed_ - 1) / speed_; }

 private:
  // Nanoseconds a byte takes, times the speed: exact in whole numbers.
  int64_t cost_;
  int64_t speed_;
  // When the line has carried everything: busy_until_ + rest_ / speed_.
  Nanos busy_until_ = 0;
  int64_t rest_ = 0;  // 0 <= rest_ < speed_
};

}  // namespace kestav
