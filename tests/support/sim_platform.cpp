// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/sim_platform.h"

#include <algorithm>
#include <ctime>

#include "platform/kerror.h"

namespace kestav::sim {

// Plays the serial port, keyboard and clock for a test from maps of events sorted by virtual time.
// Keys, peer bytes and break or signal events stay there until wait() has moved t to their time;
// fill(), poll_keys() and ends_due() then take out what is due. Output goes the other way through
// write() and push(), which records it once the peer is taking. A device works on its platform's
// state directly, so the platform must outlive it.
SimSerial::SimSerial(SimPlatform& w) : w_(w), opened_at_(w.t) {}

SimSerial::~SimSerial() {
  w_.port_open = false;
}

// Only a device opened no later than the unplugging is lost. With the port pulled at 5 s, a device
// opened at 0 s is lost from 5 s on, even once the port is back, while one opened at 9 s works.
bool SimSerial::lost() const {
  const std::optional<Nanos> gone = w_.unplugged_at_;
  return gone && opened_at_ <= *gone && *gone <= w_.t;
}

std::optional<size_t> SimSerial::driver_queued() const {
  if (!w_.driver_line_speed) return std::nullopt;
  return w_.driver_queue();
}

// Returns the whole queue length, not the number of new bytes; wait() compares it with the length
// before to see whether anything came.
size_t SimSerial::fill() {
  if (lost()) throw KError(err::kDeviceIoError);
  auto& m = w_.rx_;
  while (!m.empty() && m.begin()->first <= w_.t) {
    for (char c : m.begin()->second) rx_.push_back(static_cast<uint8_t>(c));
    m.erase(m.begin());
  }
  return rx_.size();
}

size_t SimSerial::read(uint8_t* buf, size_t n) {
  size_t i = 0;
  for (; i < n && !rx_.empty(); ++i) {
    buf[i] = rx_.front();
    rx_.pop_front();
  }
  if (i > 0 && w_.on_read) w_.on_read(w_, std::string(reinterpret_cast<const char*>(buf), i));
  return i;
}

void SimSerial::write(const uint8_t* data, size_t n) {
  if (lost()) throw KError(err::kDeviceIoError);
  tx_.append(reinterpret_cast<const char*>(data), n);
  push();
}

size_t SimSerial::push() {
  if (lost()) throw KError(err::kDeviceIoError);
  if (tx_.empty() || !w_.taking()) return tx_.size();
  const size_t n = std::min(tx_.size(), w_.take_at_most.value_or(tx_.size()));
  const std::string chunk = tx_.substr(0, n);
  tx_.erase(0, n);
  w_.sent += chunk;
  if (w_.driver_line_speed) {
    const Nanos byte_time = 10 * kSecond / *w_.driver_line_speed;
    // New bytes follow those still queued, or start now if the queue has run dry. At 1000 bits per
    // second a byte takes 10 ms: three bytes at 0 ms keep the driver busy until 30 ms, and two
    // more at 10 ms until 50 ms.
    w_.driver_busy_until_ =
        std::max(w_.driver_busy_until_, w_.t) + static_cast<Nanos>(chunk.size()) * byte_time;
    w_.driver_queue_peak = std::max(w_.driver_queue_peak, w_.driver_queue());
  }
  if (!w_.sent_log.empty() && w_.sent_log.back().at == w_.t)
    w_.sent_log.back().bytes += chunk;
  else
    w_.sent_log.push_back({w_.t, chunk});
  if (w_.on_write) w_.on_write(w_, chunk);
  return tx_.size();
}

void SimSerial::discard_output() {
  w_.discarded += tx_.size();
  tx_.clear();
}

SimPlatform::SimPlatform() = default;

void SimPlatform::key_at(Nanos when, const std::string& k) {
  keys_.emplace(when, k);
}

void SimPlatform::type_at(Nanos when, const std::string& text) {
  for (char c : text) keys_.emplace(when, std::string(1, c));
}

void SimPlatform::tnc_sends_at(Nanos when, const std::string& bytes) {
  rx_.emplace(when, bytes);
}

size_t SimPlatform::driver_queue() const {
  if (!driver_line_speed || driver_busy_until_ <= t) return 0;
  const Nanos byte_time = 10 * kSecond / *driver_line_speed;
  // Rounds up, so a byte partly on its way still counts: 15 ms left at 10 ms a byte gives 2.
  return static_cast<size_t>((driver_busy_until_ - t + byte_time - 1) / byte_time);
}

size_t SimPlatform::pending_rx() const {
  size_t n = 0;
  for (auto& [when, b] : rx_) n += b.size();
  return n;
}

void SimPlatform::unplug_at(Nanos when, std::optional<Nanos> back) {
  unplugged_at_ = when;
  back_at_ = back;
}

bool SimPlatform::port_there() const {
  if (port_missing) return false;
  const bool gone = unplugged_at_ && *unplugged_at_ <= t;
  return !gone || (back_at_ && *back_at_ <= t);
}

bool SimPlatform::serial_present(const SerialSettings&) {
  looks.push_back(t);
  return port_there();
}

std::unique_ptr<SerialDevice> SimPlatform::open_serial(const SerialSettings& s) {
  if (!port_there()) throw KError(err::kDeviceUnavailable);
  // port_open stays set until the device's destructor clears it, so a second open fails while the
  // first device exists, even a lost one.
  if (port_busy || port_open) throw KError(err::kFileAlreadyOpen);
  ++opens;
  port_open = true;
  opened_with = s;
  return std::make_unique<SimSerial>(*this);
}

void SimPlatform::run_shell(const std::string& command) {
  shell_commands.push_back(command);
  if (on_shell) on_shell(*this, command);
}

void SimPlatform::stop_taking(std::optional<Nanos> until) {
  stalled_ = true;
  takes_again_at_ = until;
}

void SimPlatform::stall_then_end(const std::string& chatter, Nanos after, int end) {
  stop_taking();
  tnc_sends_at(t + sec(1), chatter);
  if (end < 0)
    key_at(t + after, "\x02");
  else
    end_at(t + after, end);
}

void SimPlatform::wait(SerialDevice* port, std::optional<Nanos> deadline) {
  ++waits;
  std::optional<Nanos> next = deadline;
  auto consider = [&](Nanos when) {
    if (!next || when < *next) next = when;
  };
  // A device that went away ends the wait at once, as its hang-up does on a
  // real port: the caller's next look at it reports the failure.
  if (port && port->lost()) return;
  if (port && unplugged_at_ && *unplugged_at_ > t) consider(*unplugged_at_);
  // Output that waits for the peer: the wait ends at once when the peer
  // takes some, else when it is due to take again.
  if (port && port->unsent() > 0) {
    const size_t unsent = port->unsent();
    if (port->push() < unsent) return;
    if (takes_again_at_) consider(*takes_again_at_);
  }
  // Bytes that have come end the wait once they are in the device's queue.
  if (port) {
    const size_t before = port->queued();
    if (port->fill() > before) return;
  }
  if (!keys_.empty()) consider(keys_.begin()->first);
  if (!ends_.empty()) consider(ends_.begin()->first);
  // Like the real wait, serial bytes wake only a wait on an open port.
  if (port != nullptr && !rx_.empty()) consider(rx_.begin()->first);
  // An action runs only when no deadline or scheduled event is left to wait for, and running it
  // does not move the clock. The caller must wait again to reach what the action scheduled.
  if (!next) {
    if (actions.empty()) throw SimStall{};
    auto a = std::move(actions.front());
    actions.pop_front();
    a(*this);
    return;
  }
  // A time already past, such as that of an overdue key, ends the wait without turning the clock
  // back.
  if (*next > t) t = *next;
}

LocalTime SimPlatform::local_now() {
  std::tm tm{};
  tm.tm_year = start_time.year - 1900;
  tm.tm_mon = start_time.month - 1;
  tm.tm_mday = start_time.day;
  tm.tm_hour = start_time.hour;
  tm.tm_min = start_time.minute;
  tm.tm_sec = start_time.second;
  const Nanos total = start_time.nanos + t;
  // timegm() and gmtime_r() work in UTC, so the host's time zone has no effect, and they do the
  // carrying: 20 s after 12:30:45 gives 12:31:05.
  const std::time_t base = timegm(&tm) + static_cast<std::time_t>(total / kSecond);
  std::tm out{};
  gmtime_r(&base, &out);
  return LocalTime{out.tm_year + 1900, out.tm_mon + 1, out.tm_mday,    out.tm_hour,
                   out.tm_min,         out.tm_sec,     total % kSecond};
}

void SimPlatform::ends_due() {
  while (!ends_.empty() && ends_.begin()->first <= t) {
    // The first signal sticks and later ones are dropped; the break flag is kept apart from it.
    if (ends_.begin()->second == 0)
      break_flag = true;
    else if (signal == 0)
      signal = ends_.begin()->second;
    ends_.erase(ends_.begin());
  }
}

void SimPlatform::poll_keys(std::vector<std::string>& out) {
  while (!keys_.empty() && keys_.begin()->first <= t) {
    out.push_back(keys_.begin()->second);
    keys_.erase(keys_.begin());
  }
}

}  // namespace kestav::sim
