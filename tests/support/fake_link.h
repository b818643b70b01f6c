// SPDX-License-Identifier: GPL-3.0-or-later
// A connection as a serial device, for the code that speaks over it (the
// agw: port): what was written to it, the bytes the far end sends next
// (pending, taken in at the next fill()), and a far end that has gone away
// (gone: every fill() then fails with error 57). Output is never held up.
#pragma once

#include <cstdint>
#include <string>

#include "platform/kerror.h"
#include "platform/platform.h"
#include "platform/receive_queue.h"

namespace kestav::testing {

class FakeLink : public SerialDevice {
 public:
  size_t queued() const override { return q_.size(); }
  size_t fill() override {
    if (gone) throw KError(err::kDeviceIoError, "lost the link", "reset by peer", "start it again");
    q_.append(reinterpret_cast<const uint8_t*>(pending.data()), pending.size());
    pending.clear();
    return q_.size();
  }
  size_t read(uint8_t* buf, size_t n) override { return q_.read(buf, n); }
  void write(const uint8_t* data, size_t n) override {
    written.append(reinterpret_cast<const char*>(data), n);
  }
  size_t push() override { return 0; }
  size_t unsent() const override { return 0; }
  void discard_output() override {}
  int fd() const override { return -1; }
  bool lost() const override { return gone; }

  std::string written, pending;
  bool gone = false;

 private:
  ReceiveQueue q_;
};

}  // namespace kestav::testing
