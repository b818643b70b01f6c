#include "support/sim_platform.h"

#include <ctime>

#include "platform/kerror.h"

namespace kestav::sim {

SimSerial::~SimSerial() {
  w_.port_open = false;
}

size_t SimSerial::fill() {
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
  return i;
}

void SimSerial::write(const uint8_t* data, size_t n) {
  const std::string chunk(reinterpret_cast<const char*>(data), n);
  w_.sent += chunk;
  if (!w_.sent_log.empty() && w_.sent_log.back().at == w_.t)
    w_.sent_log.back().bytes += chunk;
  else
    w_.sent_log.push_back({w_.t, chunk});
  if (w_.on_write) w_.on_write(w_, chunk);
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

size_t SimPlatform::pending_rx() const {
  size_t n = 0;
  for (auto& [when, b] : rx_) n += b.size();
  return n;
}

std::unique_ptr<SerialDevice> SimPlatform::open_serial(const SerialSettings& s) {
  if (port_missing) throw KError(err::kDeviceUnavailable);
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

void SimPlatform::wait(SerialDevice* port, std::optional<Nanos> deadline) {
  std::optional<Nanos> next = deadline;
  auto consider = [&](Nanos when) {
    if (!next || when < *next) next = when;
  };
  if (!keys_.empty()) consider(keys_.begin()->first);
  // Like the real wait, serial bytes wake only a wait on an open port.
  if (port != nullptr && !rx_.empty()) consider(rx_.begin()->first);
  if (!next) {
    if (actions.empty()) throw SimStall{};
    auto a = std::move(actions.front());
    actions.pop_front();
    a(*this);
    return;
  }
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
  const std::time_t base = timegm(&tm) + static_cast<std::time_t>(total / kSecond);
  std::tm out{};
  gmtime_r(&base, &out);
  return LocalTime{out.tm_year + 1900, out.tm_mon + 1, out.tm_mday,    out.tm_hour,
                   out.tm_min,         out.tm_sec,     total % kSecond};
}

void SimPlatform::poll_keys(std::vector<std::string>& out) {
  while (!keys_.empty() && keys_.begin()->first <= t) {
    out.push_back(keys_.begin()->second);
    keys_.erase(keys_.begin());
  }
}

}  // namespace kestav::sim
