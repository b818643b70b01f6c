// SPDX-License-Identifier: GPL-3.0-or-later
// The far end of a network port in a test: a TCP listener on the loopback
// and the one connection it accepts (and a port that refuses, and a client
// of a server's port). Every wait has a deadline.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "real/pty_fixture.h"

namespace kestav::testing {

class TcpPeer {
 public:
  // AF_INET: 127.0.0.1, AF_INET6: ::1, on the port (0: a free one). A
  // listener with backlog 0 takes one connection; later ones wait
  // unanswered.
  explicit TcpPeer(int family = AF_INET, int backlog = 8, uint16_t port = 0) : family_(family) {
    listener_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    // The port of a server that has just gone away may be taken again.
    const int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_storage ss{};
    socklen_t len;
    if (family == AF_INET6) {
      auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
      a->sin6_family = AF_INET6;
      a->sin6_addr = in6addr_loopback;
      a->sin6_port = htons(port);
      len = sizeof *a;
    } else {
      auto* a = reinterpret_cast<sockaddr_in*>(&ss);
      a->sin_family = AF_INET;
      a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a->sin_port = htons(port);
      len = sizeof *a;
    }
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(listener_, backlog) != 0)
      throw std::runtime_error(std::string("bind/listen: ") + std::strerror(errno));
    if (::getsockname(listener_, reinterpret_cast<sockaddr*>(&ss), &len) != 0)
      throw std::runtime_error("getsockname");
    port_ = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                                     : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  }
  ~TcpPeer() {
    if (conn_ >= 0) ::close(conn_);
    ::close(listener_);
  }
  TcpPeer(const TcpPeer&) = delete;
  TcpPeer& operator=(const TcpPeer&) = delete;

  uint16_t port() const { return port_; }
  // "tcp:127.0.0.1:PORT", "rfc2217:[::1]:PORT"...
  std::string name(const std::string& scheme = "tcp") const {
    return scheme + (family_ == AF_INET6 ? ":[::1]:" : ":127.0.0.1:") + std::to_string(port_);
  }
  int listener() const { return listener_; }
  int conn() const { return conn_; }

  bool accept(Nanos patience = kPatience) {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(patience / 1'000'000)) <= 0) return false;
    conn_ = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    return conn_ >= 0;
  }

  void send(const std::string& bytes) {
    size_t done = 0;
    const Nanos end = mono_now() + kPatience;
    while (done < bytes.size() && mono_now() < end) {
      const ssize_t n = ::send(conn_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n > 0) {
        done += static_cast<size_t>(n);
      } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        pollfd p{conn_, POLLOUT, 0};
        ::poll(&p, 1, 50);
      } else {
        throw std::runtime_error(std::string("send: ") + std::strerror(errno));
      }
    }
  }

  // Reads until n bytes came, the connection closed or the patience ran out.
  std::string receive(size_t n, Nanos patience = kPatience) {
    std::string out;
    const Nanos end = mono_now() + patience;
    char buf[65536];
    while (out.size() < n && mono_now() < end) {
      const ssize_t k = ::recv(conn_, buf, std::min(sizeof buf, n - out.size()), 0);
      if (k > 0) {
        out.append(buf, static_cast<size_t>(k));
      } else if (k == 0 || (errno != EAGAIN && errno != EINTR)) {
        break;
      } else {
        pollfd p{conn_, POLLIN, 0};
        ::poll(&p, 1, 50);
      }
    }
    return out;
  }

  // Reads everything up to the end of the connection; error_ tells how it ended.
  std::string receive_to_end(Nanos patience = kPatience) {
    std::string out;
    const Nanos end = mono_now() + patience;
    char buf[65536];
    end_error_ = ETIMEDOUT;
    while (mono_now() < end) {
      const ssize_t k = ::recv(conn_, buf, sizeof buf, 0);
      if (k > 0) {
        out.append(buf, static_cast<size_t>(k));
      } else if (k == 0) {
        end_error_ = 0;
        break;
      } else if (errno != EAGAIN && errno != EINTR) {
        end_error_ = errno;
        break;
      } else {
        pollfd p{conn_, POLLIN, 0};
        ::poll(&p, 1, 50);
      }
    }
    return out;
  }
  // 0 after a clean end, else the errno (ECONNRESET, or ETIMEDOUT when none came).
  int end_error() const { return end_error_; }

  // Closes the connection; with reset, abortively (the port reads ECONNRESET).
  void close(bool reset = false) {
    if (reset) {
      linger l{1, 0};
      ::setsockopt(conn_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    ::close(conn_);
    conn_ = -1;
  }

 private:
  int family_;
  int listener_ = -1;
  int conn_ = -1;
  uint16_t port_ = 0;
  int end_error_ = 0;
};

// A loopback port that is bound but not listening: it stays the test's for
// its life, and connecting to it is refused.
class ClosedPort {
 public:
  ClosedPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error(std::string("bind: ") + std::strerror(errno));
    port_ = ntohs(a.sin_port);
  }
  ~ClosedPort() { ::close(fd_); }
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;
  uint16_t port() const { return port_; }
  // "tcp:127.0.0.1:PORT" and the like.
  std::string name(const std::string& scheme = "tcp") const {
    return scheme + ":127.0.0.1:" + std::to_string(port_);
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// A client connected to a loopback port, for as long as it lives.
class TcpClient {
 public:
  explicit TcpClient(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
      throw std::runtime_error(std::string("connect: ") + std::strerror(errno));
  }
  ~TcpClient() { ::close(fd_); }
  TcpClient(const TcpClient&) = delete;
  TcpClient& operator=(const TcpClient&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace kestav::testing
