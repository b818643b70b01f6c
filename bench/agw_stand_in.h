// SPDX-License-Identifier: GPL-3.0-or-later
// A stand-in for Dire Wolf, for the benchmarks: an AGW server on 127.0.0.1
// with one far station, MBOX, on a radio that takes no time. The station's
// side is a serial pty (bench_pty.h's SerialPty, opened here as ser2net
// opens it): what the bench writes into its master reaches the AGW client
// as 'D' frames from MBOX, 256 bytes at most, and the data of the client's
// 'D' frames comes out of the master. So kestav's agw: port and its
// interpreter can be measured with the same runs as a serial port.
//
// It answers what kestav's port asks: the version ('R'), a registration
// ('X': always taken), a connect to MBOX ('C': at once), the frames
// outstanding ('Y': none, every frame being acknowledged as it comes) and a
// disconnect ('d'); 'm' and anything else are taken silently. It serves one
// client, in a thread of its own (one poll() on the client, the pty and a
// stop pipe), and notes when each of the client's 'D' frames arrived.
//
// Header-only, as every benchmark is a program of its own.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tnc/agw_frame.h"

namespace kestav::bench {

class AgwStandIn {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr size_t kFrame = 256;
  // The client's unread frames beyond which the station's side is not read.
  static constexpr size_t kBacklog = size_t{1} << 20;

  struct Arrival {
    Clock::time_point at;
    std::string data;
  };

  explicit AgwStandIn(const std::string& station_device) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listener_, 1) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("AGW stand-in: cannot listen on 127.0.0.1");
    port_ = ntohs(a.sin_port);
    station_ = ::open(station_device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (station_ < 0) throw std::runtime_error("AGW stand-in: cannot open " + station_device);
    if (::pipe2(stop_, O_CLOEXEC) != 0) throw std::runtime_error("AGW stand-in: pipe");
    thread_ = std::thread([this] { run(); });
  }
  ~AgwStandIn() {
    const char c = 0;
    (void)!::write(stop_[1], &c, 1);
    thread_.join();
    for (int fd : {listener_, client_, station_, stop_[0], stop_[1]})
      if (fd >= 0) ::close(fd);
  }
  AgwStandIn(const AgwStandIn&) = delete;
  AgwStandIn& operator=(const AgwStandIn&) = delete;

  // COM1 for kestav.
  std::string port_name() const { return "agw:127.0.0.1:" + std::to_string(port_); }
  // A connect to MBOX has been answered and not ended since.
  bool linked() const { return linked_; }
  // The client's 'D' frames so far, with when each came; taken.
  std::vector<Arrival> take_arrivals() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(arrivals_, {});
  }

 private:
  static std::string le32(uint32_t v) {
    std::string s;
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return s;
  }
  void answer(char kind, std::string from, std::string to, std::string data) {
    tnc::agw::Frame f;
    f.kind = kind;
    f.call_from = std::move(from);
    f.call_to = std::move(to);
    f.data = std::move(data);
    if (kind == 'D') f.pid = tnc::agw::kPidNoLayer3;
    out_ += tnc::agw::encode(f);
  }

  void frame(const tnc::agw::Frame& f) {
    switch (f.kind) {
      case 'R':
        answer('R', "", "", le32(2005) + le32(127));
        break;
      case 'X':
        answer('X', f.call_from, "", std::string(1, '\1'));
        break;
      case 'C':
      case 'v':
        mycall_ = f.call_from;
        answer('C', f.call_to, f.call_from,
               "*** CONNECTED With Station " + f.call_to + "\r" + std::string(1, '\0'));
        linked_ = true;
        break;
      case 'd':
        answer('d', f.call_to, f.call_from,
               "*** DISCONNECTED From Station " + f.call_to + "\r" + std::string(1, '\0'));
        linked_ = false;
        break;
      case 'Y':
        answer('Y', f.call_from, f.call_to, le32(0));
        break;
      case 'D': {
        const auto at = Clock::now();
        to_station_ += f.data;
        std::lock_guard<std::mutex> lock(mutex_);
        arrivals_.push_back({at, f.data});
        break;
      }
      default:
        break;
    }
  }

  static void send_some(int fd, std::string& q, bool socket) {
    while (!q.empty()) {
      const ssize_t n = socket ? ::send(fd, q.data(), q.size(), MSG_NOSIGNAL | MSG_DONTWAIT)
                               : ::write(fd, q.data(), q.size());
      if (n > 0) {
        q.erase(0, static_cast<size_t>(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        return;
      }
    }
  }

  void run() {
    tnc::agw::Decoder decoder;
    char buf[65536];
    for (;;) {
      pollfd fds[4] = {{stop_[0], POLLIN, 0}, {listener_, POLLIN, 0}, {-1, 0, 0}, {-1, 0, 0}};
      if (client_ >= 0) {
        fds[1].fd = -1;
        fds[2] = {client_, static_cast<short>(POLLIN | (out_.empty() ? 0 : POLLOUT)), 0};
        short station_events = to_station_.empty() ? 0 : POLLOUT;
        if (linked_ && out_.size() < kBacklog) station_events |= POLLIN;
        fds[3] = {station_, station_events, 0};
      }
      if (::poll(fds, 4, -1) < 0 && errno != EINTR) return;
      if (fds[0].revents) return;
      if (fds[1].revents & POLLIN) {
        client_ = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        continue;
      }
      if (fds[2].revents & (POLLIN | POLLHUP | POLLERR)) {
        const ssize_t n = ::recv(client_, buf, sizeof buf, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
          ::close(client_);
          client_ = -1;
          linked_ = false;
          continue;
        }
        if (n > 0) decoder.feed(std::string_view(buf, static_cast<size_t>(n)));
        while (auto f = decoder.next()) frame(*f);
      }
      if (fds[3].revents & POLLIN) {
        const ssize_t n = ::read(station_, buf, sizeof buf);
        for (ssize_t i = 0; i < n; i += kFrame)
          answer('D', "MBOX", mycall_,
                 std::string(buf + i, static_cast<size_t>(std::min<ssize_t>(kFrame, n - i))));
      }
      send_some(client_, out_, true);
      send_some(station_, to_station_, false);
    }
  }

  int listener_ = -1, client_ = -1, station_ = -1;
  int stop_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<bool> linked_{false};
  std::string mycall_ = "NOCALL";
  std::string out_;         // to the client
  std::string to_station_;  // to the station's pty
  std::mutex mutex_;
  std::vector<Arrival> arrivals_;
  std::thread thread_;
};

}  // namespace kestav::bench
