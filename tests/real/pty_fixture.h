// SPDX-License-Identifier: GPL-3.0-or-later
// A pseudo-terminal standing in for the TNC: the program opens the slave as
// its serial port (KESTAV_COM1 points there), the test plays the TNC on the
// master. A TNC that stops reading is a master nobody reads, with the
// driver's buffer filled (stuff()); Rescue reads it after a while, so that
// a program that blocks on it fails its test instead of hanging it. Also a
// port's side of a test: reading and sending with deadlines, taking and
// writing text; scratch folders are the kit's (kit/temp_dir.h).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "kit/pty.h"
#include "kit/temp_dir.h"
#include "platform/platform.h"

namespace kestav::testing {

inline Nanos mono_now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<Nanos>(ts.tv_sec) * kSecond + ts.tv_nsec;
}

inline constexpr Nanos kPatience = 20 * kSecond;  // generous: only a broken program waits this long

// The kit's pty pair, its line in the driver's default mode until the
// program sets it, the test's slave descriptor non-blocking for stuff().
class Pty {
 public:
  Pty() : pair_(kit::PtyPair::Options{.raw = false, .nonblocking_slave = true}) {}

  const std::string& path() const { return pair_.device(); }
  int master() const { return pair_.master(); }
  // The test's own descriptor on the slave, to look at its termios.
  int slave() const { return pair_.slave(); }

  // The TNC goes away.
  void hang_up() { pair_.close_master(); }

  void send(const std::string& bytes) {
    size_t done = 0;
    const Nanos end = mono_now() + kPatience;
    while (done < bytes.size() && mono_now() < end) {
      const ssize_t n = ::write(master(), bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
      } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        pollfd p{master(), POLLOUT, 0};
        ::poll(&p, 1, 50);
      } else {
        throw std::runtime_error("write to pty master");
      }
    }
  }

  // Reads from the master until n bytes came or the patience ran out.
  std::string receive(size_t n) {
    std::string out;
    const Nanos end = mono_now() + kPatience;
    char buf[4096];
    while (out.size() < n && mono_now() < end) {
      const ssize_t k = ::read(master(), buf, std::min(sizeof buf, n - out.size()));
      if (k > 0) {
        out.append(buf, static_cast<size_t>(k));
      } else {
        pollfd p{master(), POLLIN, 0};
        ::poll(&p, 1, 50);
      }
    }
    return out;
  }

  // Fills the driver's buffer toward the master from the test's own
  // descriptor on the slave, until it takes no more for a tenth of a second
  // (the kernel moves part of it on a little later); returns the bytes put
  // in (all of them fill). Call after the port is open and raw.
  size_t stuff(char fill = 'z') {
    const std::string chunk(4096, fill);
    size_t stuffed = 0;
    for (;;) {
      const ssize_t n = ::write(slave(), chunk.data(), chunk.size());
      if (n > 0) {
        stuffed += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) {
        pollfd p{slave(), POLLOUT, 0};
        if (::poll(&p, 1, 100) <= 0) return stuffed;
        continue;
      }
      throw std::runtime_error("stuffing the pty");
    }
  }

  // Reads whatever the master has right now.
  std::string receive_now() {
    std::string out;
    kit::read_available(master(), [&](std::string_view got) { out.append(got); });
    return out;
  }

 private:
  kit::PtyPair pair_;
};

// Starts reading the pty's master after a delay and goes on until it is
// destroyed, keeping what it read.
class Rescue {
 public:
  Rescue(Pty& pty, Nanos after) : pty_(pty), thread_([this, after] { run(after); }) {}
  ~Rescue() {
    {
      std::lock_guard lk(m_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  Rescue(const Rescue&) = delete;
  Rescue& operator=(const Rescue&) = delete;

  bool fired() const { return fired_; }
  std::string taken() {
    std::lock_guard lk(m_);
    return taken_;
  }

 private:
  void run(Nanos after) {
    std::unique_lock lk(m_);
    if (cv_.wait_for(lk, std::chrono::nanoseconds(after), [this] { return stop_; })) return;
    fired_ = true;
    while (!stop_) {
      lk.unlock();
      pollfd p{pty_.master(), POLLIN, 0};
      ::poll(&p, 1, 20);
      const std::string got = pty_.receive_now();
      lk.lock();
      taken_ += got;
    }
  }

  Pty& pty_;
  std::mutex m_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::atomic<bool> fired_{false};
  std::string taken_;
  std::thread thread_;  // last: starts once the rest is there
};

// Points KESTAV_COMn at a device for the life of the object.
class ComEnv {
 public:
  ComEnv(int port, const std::string& device) : name_("KESTAV_COM" + std::to_string(port)) {
    ::setenv(name_.c_str(), device.c_str(), 1);
  }
  ~ComEnv() { ::unsetenv(name_.c_str()); }
  ComEnv(const ComEnv&) = delete;
  ComEnv& operator=(const ComEnv&) = delete;

 private:
  std::string name_;
};

// Tops the port's queue up until it holds n bytes (or the patience runs out).
inline size_t fill_until(SerialDevice& port, size_t n) {
  const Nanos end = mono_now() + kPatience;
  while (port.fill() < n && mono_now() < end) {
    pollfd p{port.fd(), POLLIN, 0};
    ::poll(&p, 1, 50);
  }
  return port.queued();
}

// Everything queued, as text.
inline std::string take(SerialDevice& port) {
  std::string out(port.queued(), '\0');
  out.resize(port.read(reinterpret_cast<uint8_t*>(out.data()), out.size()));
  return out;
}

inline void put(SerialDevice& port, const std::string& s) {
  port.write(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// Pushes until the driver has taken everything (or the patience ran out);
// returns what is still unsent.
inline size_t send_all(SerialDevice& port) {
  const Nanos end = mono_now() + kPatience;
  while (port.push() > 0 && mono_now() < end) {
    pollfd p{port.fd(), POLLOUT, 0};
    ::poll(&p, 1, 50);
  }
  return port.unsent();
}

}  // namespace kestav::testing
