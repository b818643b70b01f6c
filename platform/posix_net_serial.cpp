// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/posix_net_serial.h"

#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/kerror.h"
#include "platform/posix_clock.h"

namespace kestav {
namespace {

constexpr size_t kReadChunk = size_t{64} << 10;  // one fill() reads at most this much
constexpr size_t kFirstText = 200;               // a server's words before it closes fit in this

Nanos deadline_after_ms(int ms) {
  return monotonic_now() + static_cast<Nanos>(ms) * 1'000'000;
}

// Polls one descriptor until an event or the deadline; a signal only
// shortens one step. The events seen, 0 when the deadline passed.
short poll_until(int fd, short events, Nanos deadline) {
  for (;;) {
    const Nanos left = deadline - monotonic_now();
    if (left <= 0) return 0;
    pollfd p{fd, events, 0};
    const int r = ::poll(&p, 1, static_cast<int>(std::min<Nanos>((left + 999'999) / 1'000'000, 1'000'000)));
    if (r > 0) return p.revents;
    if (r < 0 && errno != EINTR) return POLLERR;
  }
}

}  // namespace

bool await_input(int fd, Nanos deadline) {
  return poll_until(fd, POLLIN, deadline) != 0;
}

namespace {

// The one line of text the connection brought, without its line end; empty
// when it brought none, more, or anything else.
std::string only_line(const std::string& text, size_t received) {
  if (received > kFirstText) return {};
  std::string line = text;
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  for (const char c : line)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return {};
  return line;
}

// The address in the name; a malformed name is a port that cannot be opened.
NetAddress address_in(const std::string& name, const std::string& described, int port) {
  try {
    return parse_net_address(name);
  } catch (const KError& e) {
    throw KError(e.code, "cannot open " + described, e.reason, net_name_fix(port));
  }
}

}  // namespace

NetSerial::NetSerial(const std::string& name, const SerialSettings& s, const NetSerialOptions& o)
    : name_(name),
      described_(port_description(s.port, name, o.source)),
      address_(address_in(name, described_, s.port)),
      close_timeout_ms_(o.close_timeout_ms),
      tx_(address_.protocol == NetProtocol::Rfc2217),
      scratch_(new uint8_t[kReadChunk]) {
  const Nanos deadline = deadline_after_ms(o.connect_timeout_ms);
  connect_to(deadline);
  try {
    if (address_.protocol == NetProtocol::Rfc2217) negotiate(s, deadline);
  } catch (const KError& e) {
    ::close(fd_);
    // The connection failed during the opening.
    if (e.code == err::kDeviceIoError) cannot_connect(e.reason, closed_fix(true));
    throw;
  } catch (...) {
    ::close(fd_);
    throw;
  }
}

NetSerial::~NetSerial() {
  if (fd_ < 0) return;
  if (failure_.empty()) close_gracefully();
  ::close(fd_);
}

[[noreturn]] void NetSerial::cannot_connect(const std::string& why, const std::string& fix) {
  throw KError(err::kDeviceUnavailable, "cannot connect to " + described_, why, fix);
}

[[noreturn]] void NetSerial::fail(int e) {
  if (failure_.empty()) {
    failure_ = closed_reason(e);
    failure_fix_ = closed_fix(false);
  }
  throw KError(err::kDeviceIoError, "lost " + described_, failure_, failure_fix_);
}

std::string NetSerial::closed_fix(bool opening) const {
  if (!only_line(first_text_, received_).empty()) return net_server_said_fix(address_);
  return opening ? net_closed_at_open_fix(address_) : net_lost_fix(address_);
}

std::string NetSerial::closed_reason(int e) const {
  const std::string line = only_line(first_text_, received_);
  if (e)
    return line.empty() ? std::strerror(e)
                        : std::strerror(e) + (" after the server sent only \"" + line + "\"");
  if (line.empty()) return "the server closed the connection";
  return "the server closed the connection after sending only \"" + line + "\"";
}

// ---------------------------------------------------------------- opening

void NetSerial::connect_to(Nanos deadline) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV | (address_.bracketed ? AI_NUMERICHOST : 0);
  addrinfo* list = nullptr;
  const int r = ::getaddrinfo(address_.host.c_str(), std::to_string(address_.port).c_str(), &hints, &list);
  if (r != 0)
    cannot_connect(r == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(r), net_host_fix(address_));

  int last = ETIMEDOUT;
  for (const addrinfo* a = list; a; a = a->ai_next) {
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      last = errno;
      continue;
    }
    int e = 0;
    if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      e = errno;
      if (e == EINPROGRESS || e == EINTR) {
        // Done when the socket turns writable; SO_ERROR tells how.
        if (poll_until(fd, POLLOUT, deadline) == 0) {
          e = ETIMEDOUT;
        } else {
          socklen_t len = sizeof e;
          if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &e, &len) != 0) e = errno;
        }
      }
    }
    if (e == 0) {
      fd_ = fd;
      std::memcpy(&peer_.address, a->ai_addr, a->ai_addrlen);
      peer_.length = a->ai_addrlen;
      break;
    }
    ::close(fd);
    last = e;
    if (e == ETIMEDOUT && monotonic_now() >= deadline) break;
  }
  ::freeaddrinfo(list);
  if (fd_ < 0) cannot_connect(std::strerror(last), net_connect_fix(last, address_));
  const int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void NetSerial::negotiate(const SerialSettings& s, Nanos deadline) {
  decoder_.emplace();
  std::vector<uint8_t> opening;
  telnet::append_opening(opening);
  tx_.append_commands(opening);
  for (;;) {
    const auto q = decoder_->ours(telnet::kComPort);
    if (q == telnet::TelnetDecoder::Q::Yes) break;
    if (q == telnet::TelnetDecoder::Q::No)
      cannot_connect("the server refuses the COM port option of RFC 2217", net_not_rfc2217_fix(address_));
    push();
    const short ev = poll_until(fd_, static_cast<short>(POLLIN | (tx_.size() ? POLLOUT : 0)), deadline);
    if (ev == 0)
      cannot_connect("no answer to the COM port option of RFC 2217", net_not_rfc2217_fix(address_));
    const Received got = receive(kReadChunk);
    if (got.closed || got.error) cannot_connect(closed_reason(got.error), closed_fix(true));
  }
  std::vector<uint8_t> settings;
  telnet::append_com_port_settings(s, settings);
  tx_.append_commands(settings);
  if (!drain(deadline)) cannot_connect("the server takes no data", net_connect_fix(0, address_));
}

// ---------------------------------------------------------------- receiving

NetSerial::Received NetSerial::receive(size_t max) {
  Received r;
  ssize_t n;
  do n = ::recv(fd_, scratch_.get(), max, 0);
  while (n < 0 && errno == EINTR);
  if (n == 0) {
    r.closed = true;
    return r;
  }
  if (n < 0) {
    if (errno != EAGAIN && errno != EWOULDBLOCK) r.error = errno;
    return r;
  }
  r.bytes = static_cast<size_t>(n);
  size_t data = r.bytes;
  if (decoder_) {
    data = decoder_->decode(scratch_.get(), r.bytes, answers_);
    if (!answers_.empty()) {
      tx_.append_commands(answers_);
      answers_.clear();
    }
  }
  if (received_ < kFirstText)
    first_text_.append(scratch_.get(), scratch_.get() + std::min(data, kFirstText - received_));
  received_ += data;
  rx_.append(scratch_.get(), data);
  return r;
}

size_t NetSerial::fill() {
  if (!failure_.empty()) fail(0);
  if (pending_failure_) fail(*pending_failure_);
  size_t total = 0;
  bool drained = false;
  while (total < kReadChunk) {
    const size_t want = kReadChunk - total;
    const Received got = receive(want);
    if (got.closed || got.error) {
      // What came before the failure is the program's to read first.
      if (total > 0) {
        pending_failure_ = got.error;
        break;
      }
      fail(got.error);
    }
    total += got.bytes;
    // A short read took everything the socket held.
    if (got.bytes < want) {
      drained = true;
      break;
    }
  }
  // Only a socket read empty is worth leaving alone for a while.
  if (drained && total > 0)
    hold_until_ = monotonic_now() + kHold;
  else if (!drained)
    hold_until_.reset();
  if (tx_.size()) push();  // telnet answers go at once
  return queued();
}

// ---------------------------------------------------------------- sending

void NetSerial::write(const uint8_t* data, size_t n) {
  if (!failure_.empty()) fail(0);
  if (n == 0) return;
  tx_.append_data(data, n);
  if (tx_.size() > kWriteBuffer) push();
}

size_t NetSerial::push() {
  if (!failure_.empty()) fail(0);
  while (tx_.size()) {
    const ssize_t n = ::send(fd_, tx_.front(), tx_.size(), MSG_NOSIGNAL);
    if (n > 0) {
      tx_.consume(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    fail(n == 0 ? EIO : errno);
  }
  return tx_.size();
}

void NetSerial::discard_output() {
  tx_.discard_data();
}

bool NetSerial::drain(Nanos deadline) {
  while (push()) {
    const short ev = poll_until(fd_, POLLOUT, deadline);
    if (ev == 0) return false;
  }
  return true;
}

// ---------------------------------------------------------------- close

void NetSerial::close_gracefully() {
  const Nanos deadline = deadline_after_ms(close_timeout_ms_);
  try {
    if (!drain(deadline)) return;
  } catch (const KError&) {
    return;
  }
  // The end of our data, after everything sent.
  if (::shutdown(fd_, SHUT_WR) != 0) return;
  // Then wait until the server's side has acknowledged every byte, or has
  // closed, reading and dropping what arrives meanwhile: closed with unread
  // input, a socket resets the connection, and a reset can take with it
  // what was still on its way.
  for (;;) {
    ssize_t n;
    do n = ::recv(fd_, scratch_.get(), kReadChunk, 0);
    while (n > 0 || (n < 0 && errno == EINTR));
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return;
    int unacknowledged = 0;
    if (::ioctl(fd_, SIOCOUTQ, &unacknowledged) != 0 || unacknowledged <= 0) return;
    const Nanos step = std::min(deadline, monotonic_now() + 10'000'000);
    if (poll_until(fd_, POLLIN, step) == 0 && monotonic_now() >= deadline) return;
  }
}

// ---------------------------------------------------------------- probe

void NetProbe::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  connected_ = false;
}

bool NetProbe::present() {
  if (peer_.length == 0) return false;
  if (fd_ < 0) {
    fd_ = ::socket(peer_.address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    started_ = monotonic_now();
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&peer_.address), peer_.length) == 0)
      connected_ = true;
    else if (errno != EINPROGRESS && errno != EINTR)
      reset();
    return false;
  }
  if (!connected_) {
    pollfd p{fd_, POLLOUT, 0};
    if (::poll(&p, 1, 0) <= 0) {
      // A host that does not answer: begin again rather than wait for the
      // kernel's own, far longer, time-out.
      if (monotonic_now() - started_ > kConnectPatience) reset();
      return false;
    }
    int e = 0;
    socklen_t len = sizeof e;
    if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &e, &len) != 0 || e != 0)
      reset();
    else
      connected_ = true;
    return false;
  }
  // What the server sent meanwhile (a telnet opening, its last words) is
  // read and dropped; the end of the connection, or an error, says no.
  char buf[4096];
  for (int i = 0; i < 16; ++i) {
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n > 0 || (n < 0 && errno == EINTR)) continue;
    const bool open = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    reset();
    return open;
  }
  reset();  // still sending: open
  return true;
}

}  // namespace kestav
