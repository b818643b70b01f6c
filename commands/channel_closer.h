// SPDX-License-Identifier: GPL-3.0-or-later
// A disk channel that a command opened, closed (and so written out) when the
// command's scope is left, also by an exception such as the program ending.
#pragma once

#include "platform/files.h"
#include "platform/kerror.h"

namespace kestav {

class ChannelCloser {
 public:
  ChannelCloser(Files& f, int channel) : files_(f), channel_(channel) {}
  ~ChannelCloser() {
    try {
      files_.close(channel_);  // nothing happens when it is closed already
    } catch (const KError&) {
      // the way out that brought us here matters more than this failure
    }
  }
  ChannelCloser(const ChannelCloser&) = delete;
  ChannelCloser& operator=(const ChannelCloser&) = delete;

 private:
  Files& files_;
  int channel_;
};

}  // namespace kestav
