// A pseudo-terminal standing in for the TNC: the program opens the slave as
// its serial port (KESTAV_COM1 points there), the test plays the TNC on the
// master. Also a scratch directory for lock files, and the port's side of a
// test: reading with a deadline, taking and writing text.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "platform/platform.h"

namespace kestav::testing {

inline Nanos mono_now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<Nanos>(ts.tv_sec) * kSecond + ts.tv_nsec;
}

inline constexpr Nanos kPatience = 20 * kSecond;  // generous: only a broken program waits this long

class Pty {
 public:
  Pty() {
    char name[256];
    if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
    path_ = name;
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    ::fcntl(slave_, F_SETFL, ::fcntl(slave_, F_GETFL) | O_NONBLOCK);
  }
  ~Pty() {
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  const std::string& path() const { return path_; }
  int master() const { return master_; }
  // The test's own descriptor on the slave, to look at its termios.
  int slave() const { return slave_; }

  // The TNC goes away.
  void hang_up() {
    ::close(master_);
    master_ = -1;
  }

  void send(const std::string& bytes) {
    size_t done = 0;
    const Nanos end = mono_now() + kPatience;
    while (done < bytes.size() && mono_now() < end) {
      const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
      } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        pollfd p{master_, POLLOUT, 0};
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
      const ssize_t k = ::read(master_, buf, std::min(sizeof buf, n - out.size()));
      if (k > 0) {
        out.append(buf, static_cast<size_t>(k));
      } else {
        pollfd p{master_, POLLIN, 0};
        ::poll(&p, 1, 50);
      }
    }
    return out;
  }

  // Reads whatever the master has right now.
  std::string receive_now() {
    std::string out;
    char buf[4096];
    ssize_t k;
    while ((k = ::read(master_, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(k));
    return out;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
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

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kestav-real-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace kestav::testing
