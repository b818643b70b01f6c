// SPDX-License-Identifier: GPL-3.0-or-later
// The receive queue of a serial device: bytes taken from the driver (or the
// network) wait here, in order, until the program reads them.
//
// One contiguous buffer with a read and a write position. A device may read
// straight into the room at the end (space(), then commit()), so that its
// bytes are copied once on the way in. Making room first moves the unread
// part to the front once at least half of what the buffer holds has been
// read, and grows the buffer only when the unread part needs it; a queue
// that is emptied starts again at the front. So the buffer stays within
// about twice the unread amount plus one read, and a byte is moved at most a
// few times. Beyond kMax unread bytes what arrives is dropped and counted,
// like a receiver overrun on real hardware: a program that stops reading
// must not make the process grow without bound.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

namespace kestav {

class ReceiveQueue {
 public:
  static constexpr size_t kMax = size_t{16} << 20;

  size_t size() const { return tail_ - head_; }
  uint64_t overrun() const { return overrun_; }

  void append(const uint8_t* data, size_t n) {
    const std::span<uint8_t> room = space(n);
    if (!room.empty()) std::memcpy(room.data(), data, room.size());
    commit(room.size());
    dropped(n - room.size());
  }

  // Room at the end for up to n more bytes: fewer, or none, once the queue
  // nears kMax. What is written there joins the queue with commit().
  std::span<uint8_t> space(size_t n) {
    n = std::min(n, kMax - std::min(kMax, size()));
    if (cap_ - tail_ < n) {
      if (head_ > 0 && head_ >= size()) {
        std::memmove(buf_.get(), buf_.get() + head_, size());
        tail_ -= head_;
        head_ = 0;
      }
      if (cap_ - tail_ < n) {
        // An empty queue takes what this read needs; one that holds
        // bytes doubles, so that a queue the program does not read grows
        // in few steps.
        const size_t cap = std::max(size() > 0 ? cap_ * 2 : cap_, size() + n);
        std::unique_ptr<uint8_t[]> bigger(new uint8_t[cap]);
        if (size() > 0) std::memcpy(bigger.get(), buf_.get() + head_, size());
        tail_ -= head_;
        head_ = 0;
        buf_ = std::move(bigger);
        cap_ = cap;
      }
    }
    return {buf_.get() + tail_, n};
  }
  // The first n bytes of the last space() are queued.
  void commit(size_t n) { tail_ += n; }
  // Bytes that arrived and found no room: counted, not kept.
  void dropped(size_t n) { overrun_ += n; }

  // Takes up to n bytes.
  size_t read(uint8_t* out, size_t n) {
    const size_t k = std::min(n, size());
    if (k == 0) return 0;
    std::memcpy(out, buf_.get() + head_, k);
    head_ += k;
    if (head_ == tail_) head_ = tail_ = 0;
    return k;
  }

 private:
  std::unique_ptr<uint8_t[]> buf_;
  size_t cap_ = 0, head_ = 0, tail_ = 0;
  uint64_t overrun_ = 0;
};

}  // namespace kestav
