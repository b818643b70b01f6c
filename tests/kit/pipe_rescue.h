// SPDX-License-Identifier: GPL-3.0-or-later
// A guard for a test that opens a named pipe for reading: should the open
// wait for a writer (as a blocking open does), the guard comes as that
// writer after a while, so that the fault fails the test instead of
// hanging it. Header-only.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

namespace kestav::kit {

// Opens the pipe for writing, and closes it again, if it is still there
// after a while: a reader waiting in open() then goes on.
class PipeWriterRescue {
 public:
  PipeWriterRescue(std::filesystem::path pipe, std::chrono::nanoseconds after)
      : pipe_(std::move(pipe)), thread_([this, after] { run(after); }) {}
  ~PipeWriterRescue() {
    {
      std::lock_guard lk(m_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  PipeWriterRescue(const PipeWriterRescue&) = delete;
  PipeWriterRescue& operator=(const PipeWriterRescue&) = delete;
  bool came() const { return came_; }

 private:
  void run(std::chrono::nanoseconds after) {
    std::unique_lock lk(m_);
    if (cv_.wait_for(lk, after, [this] { return done_; })) return;
    // Without a reader waiting the open fails at once (ENXIO): nothing to rescue.
    const int fd = ::open(pipe_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      came_ = true;
      ::close(fd);
    }
  }
  std::filesystem::path pipe_;
  std::mutex m_;
  std::condition_variable cv_;
  bool done_ = false;
  std::atomic<bool> came_{false};
  std::thread thread_;
};

}  // namespace kestav::kit
