// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/line_budget.h"

#include <algorithm>

namespace kestav {
namespace {

// The quotient rounded towards minus infinity (b > 0).
int64_t floor_div(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && a < 0) ? q - 1 : q;
}

}  // namespace

int line_bits_per_byte(const SerialSettings& s) {
  return 1 + s.data_bits + (s.parity == 'N' ? 0 : 1) + s.stop_bits;
}

LineBudget::LineBudget(long bits_per_second, int bits_per_byte)
    : cost_(static_cast<int64_t>(std::max(bits_per_byte, 1)) * kSecond),
      speed_(std::max<int64_t>(bits_per_second, 1)) {}

size_t LineBudget::room(Nanos now) const {
  if (busy_until_ < now || (busy_until_ == now && rest_ == 0)) return kFifo;
  // Far ahead (a long line sent without asking): no room, and no product
  // below that could overflow.
  if (busy_until_ - now > static_cast<Nanos>(kFifo + 1) * byte_time()) return 0;
  const int64_t ahead = (busy_until_ - now) * speed_ + rest_;  // in nanoseconds times the speed
  const auto bytes_ahead = static_cast<size_t>((ahead + cost_ - 1) / cost_);
  return kFifo - std::min(kFifo, bytes_ahead);
}

Nanos LineBudget::room_at(Nanos now, size_t bytes) const {
  bytes = std::clamp<size_t>(bytes, 1, kFifo);
  if (room(now) >= bytes) return now;
  // The line may be at most kFifo - bytes byte times ahead of t:
  // t * speed >= busy_until_ * speed + rest_ - (kFifo - bytes) * cost_.
  const int64_t slack = static_cast<int64_t>(kFifo - bytes) * cost_ - rest_;
  return std::max(now, busy_until_ - floor_div(slack, speed_));
}

void LineBudget::spend(Nanos now, size_t bytes) {
  if (busy_until_ < now || (busy_until_ == now && rest_ == 0)) {
    busy_until_ = now;
    rest_ = 0;
  }
  const auto n = static_cast<int64_t>(bytes);
  const int64_t rest = rest_ + cost_ % speed_ * n;
  busy_until_ += cost_ / speed_ * n + rest / speed_;
  rest_ = rest % speed_;
}

}  // namespace kestav
