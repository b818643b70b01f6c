// SPDX-License-Identifier: GPL-3.0-or-later
// The receive queue of a serial device: bytes taken from the driver (or the
// network) wait here, in order, until the program reads them.
//
// One contiguous buffer with a read position. Appending first moves the
// unread part to the front once at least half of the buffer has been read,
// so the buffer stays within twice the unread amount and a byte is moved at
// most a few times. Beyond kMax unread bytes what arrives is dropped and
// counted, like a receiver overrun on real hardware: a program that stops
// reading must not make the process grow without bound.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kestav {

class ReceiveQueue {
 public:
  static constexpr size_t kMax = size_t{16} << 20;

  size_t size() const { return buf_.size() - head_; }
  uint64_t overrun() const { return overrun_; }

  void append(const uint8_t* data, size_t n) {
    if (head_ > 0 && head_ * 2 >= buf_.size()) {
      buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(head_));
      head_ = 0;
    }
    const size_t keep = std::min(kMax - std::min(kMax, size()), n);
    buf_.insert(buf_.end(), data, data + keep);
    overrun_ += n - keep;
  }

  // Takes up to n bytes.
  size_t read(uint8_t* out, size_t n) {
    const size_t k = std::min(n, size());
    if (k == 0) return 0;
    std::memcpy(out, buf_.data() + head_, k);
    head_ += k;
    if (head_ == buf_.size()) {
      buf_.clear();
      head_ = 0;
    }
    return k;
  }

 private:
  std::vector<uint8_t> buf_;
  size_t head_ = 0;
  uint64_t overrun_ = 0;
};

}  // namespace kestav
