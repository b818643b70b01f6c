// SPDX-License-Identifier: GPL-3.0-or-later
// An AGW client of Dire Wolf in a test: a TCP connection to 127.0.0.1:port
// that sends frames and waits, with a deadline, for the frame it expects.
// Frames that come before it are kept in the order they came.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "tnc/agw_frame.h"

namespace kestav::dwtest {

using Clock = std::chrono::steady_clock;

class AgwClient {
 public:
  explicit AgwClient(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
      throw std::runtime_error("connect to 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno));
  }
  ~AgwClient() { ::close(fd_); }
  AgwClient(const AgwClient&) = delete;
  AgwClient& operator=(const AgwClient&) = delete;

  void send(const tnc::agw::Frame& f) {
    const std::string bytes = tnc::agw::encode(f);
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw std::runtime_error(std::string("send: ") + std::strerror(errno));
      done += static_cast<size_t>(n);
    }
  }

  // The first frame, kept or new, that `want` accepts; it and the frames
  // before it are taken. Nullopt when none came within the patience (or the
  // connection ended).
  std::optional<tnc::agw::Frame> wait_for(const std::function<bool(const tnc::agw::Frame&)>& want,
                                          std::chrono::milliseconds patience) {
    const auto deadline = Clock::now() + patience;
    for (;;) {
      while (!kept_.empty()) {
        tnc::agw::Frame f = std::move(kept_.front());
        kept_.pop_front();
        if (want(f)) return f;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0 || !receive(left)) return std::nullopt;
    }
  }
  std::optional<tnc::agw::Frame> wait_for(char kind, std::chrono::milliseconds patience) {
    return wait_for([kind](const tnc::agw::Frame& f) { return f.kind == kind; }, patience);
  }

  // Registers the call and checks Dire Wolf's answer.
  bool register_call(const std::string& call, std::chrono::milliseconds patience = std::chrono::seconds(10)) {
    send(tnc::agw::register_call(0, call));
    const auto f = wait_for('X', patience);
    return f && tnc::agw::registration_result(*f).value_or(false);
  }

 private:
  // Waits for bytes up to `left` and decodes what came; false when the
  // connection ended.
  bool receive(std::chrono::milliseconds left) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return true;
    char buf[65536];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) return true;
    if (n <= 0) return false;
    decoder_.feed(std::string_view(buf, static_cast<size_t>(n)));
    while (auto f = decoder_.next()) kept_.push_back(std::move(*f));
    return true;
  }

  int fd_ = -1;
  tnc::agw::Decoder decoder_;
  std::deque<tnc::agw::Frame> kept_;
};

}  // namespace kestav::dwtest
