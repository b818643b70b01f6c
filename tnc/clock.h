// SPDX-License-Identifier: GPL-3.0-or-later
// Time and byte queues shared by the TNC pieces and the simulator.
//
// Every piece here and in tncsim is a pure object that is handed the current time with
// each call; only main.cpp reads the real clock. Tests drive the same objects
// with a virtual clock, so no test of the protocol logic has to sleep.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tnc {

using Nanos = int64_t;  // monotonic time in nanoseconds
inline constexpr Nanos kMilli = 1'000'000;
inline constexpr Nanos kSecond = 1'000'000'000;

// A FIFO of bytes: appended at the back, taken from the front. Taking is
// amortised O(1) (the consumed front is dropped once it is half the store).
class ByteQueue {
 public:
  void push(std::string_view bytes) { buf_.append(bytes); }
  void push(char c) { buf_.push_back(c); }
  size_t size() const { return buf_.size() - head_; }
  bool empty() const { return size() == 0; }
  std::string_view view() const { return std::string_view(buf_).substr(head_); }
  std::string take(size_t n) {
    if (n > size()) n = size();
    std::string out = buf_.substr(head_, n);
    head_ += n;
    if (head_ == buf_.size()) {
      buf_.clear();
      head_ = 0;
    } else if (head_ > 4096 && head_ * 2 > buf_.size()) {
      buf_.erase(0, head_);
      head_ = 0;
    }
    return out;
  }
  std::string take_all() { return take(size()); }
  void clear() {
    buf_.clear();
    head_ = 0;
  }

 private:
  std::string buf_;
  size_t head_ = 0;
};

}  // namespace tnc
