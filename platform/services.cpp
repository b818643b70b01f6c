#include "platform/services.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/kerror.h"
#include "platform/serial_descriptor.h"

namespace kestav {
namespace {

int fkey_index(const std::string& k) {
  if (k.size() != 2 || k[0] != '\0') return -1;
  const int scan = static_cast<uint8_t>(k[1]);
  if (scan >= 59 && scan <= 68) return scan - 59;
  if (scan == 133) return 10;
  if (scan == 134) return 11;
  return -1;
}

// Clears a flag on every way out of a handler.
struct FlagGuard {
  explicit FlagGuard(bool& f) : flag(f) { flag = true; }
  ~FlagGuard() { flag = false; }
  bool& flag;
};

constexpr double kTicksPerSecond = 18.2065;
constexpr Nanos kDrawEvery = 40'000'000;  // the screen while the program is busy
constexpr int kPollEvery = 256;           // queries between looks at the driver
// A wait draws the screen at most this often while received text keeps
// ending the waits.
constexpr Nanos kRedrawInterval = 10'000'000;

}  // namespace

Services::Services(Platform& p) : p_(p) {}
Services::~Services() = default;

// ---------------------------------------------------------------- keyboard

void Services::check_end() {
  if (p_.console().break_pressed()) throw BreakOrSignal{0};
  if (const int s = p_.pending_signal()) throw BreakOrSignal{s};
}

void Services::take_key(std::string&& k) {
  const int f = fkey_index(k);
  if (f >= 0 && fkeys_[f].on) {
    fkeys_[f].pending = true;  // swallowed; its handler runs at the next boundary
    return;
  }
  keys_.push_back(std::move(k));
}

void Services::pass_held_keys() {
  while (!held_.empty()) {
    // Nothing passes a function key whose handler has not started (the keys
    // after it would be read first); a function key waits besides for the
    // keys before it to be read and for the handler before it to end. The
    // keys after a running handler pass: it may be reading them.
    bool started = true, ended = true;
    for (const FKey& f : fkeys_) {
      started &= !f.pending;
      ended &= !f.running;
    }
    if (!started) return;
    const int f = fkey_index(held_.front());
    if (f >= 0 && fkeys_[f].on && (!keys_.empty() || !ended)) return;
    take_key(std::move(held_.front()));
    held_.pop_front();
  }
}

void Services::pump_keys(bool force) {
  if (!holding_ && !held_.empty()) pass_held_keys();
  if (!force && ++key_polls_ % kPollEvery != 0) return;
  scratch_.clear();
  p_.console().poll_keys(scratch_);
  for (auto& k : scratch_) {
    // Behind keys still held, a key waits its turn.
    if (holding_ || !held_.empty())
      held_.push_back(std::move(k));
    else
      take_key(std::move(k));
  }
  check_end();
  if (!holding_ && !held_.empty()) pass_held_keys();
}

void Services::hold_keys() {
  holding_ = true;
}

void Services::release_keys() {
  holding_ = false;
  pass_held_keys();
}

bool Services::key_waiting() {
  if (keys_.empty()) pump_keys(false);
  return !keys_.empty();
}

std::string Services::read_key() {
  if (keys_.empty()) pump_keys(false);
  if (keys_.empty()) return {};
  std::string k = std::move(keys_.front());
  keys_.pop_front();
  return k;
}

std::string Services::wait_key() {
  return *wait_key_until(std::nullopt);
}

std::optional<std::string> Services::wait_key_until(std::optional<Nanos> deadline) {
  for (;;) {
    if (!keys_.empty()) return read_key();
    pump_keys(true);
    if (!keys_.empty()) return read_key();
    if (deadline && now() >= *deadline) return std::nullopt;
    wait(deadline);
  }
}

void Services::bind_fkey(int index, std::function<void()> handler) {
  fkeys_.at(static_cast<size_t>(index)).handler = std::move(handler);
}
void Services::fkey_on(int index) {
  fkeys_.at(static_cast<size_t>(index)).on = true;
}
void Services::fkey_off(int index) {
  auto& f = fkeys_.at(static_cast<size_t>(index));
  f.on = false;
  f.pending = false;
}

// ---------------------------------------------------------------- serial

void Services::open_serial(std::string_view descriptor) {
  const SerialSettings s = parse_serial_descriptor(descriptor);
  if (serial_) throw KError(err::kFileAlreadyOpen);
  serial_ = p_.open_serial(s);
  serial_settings_ = s;
  line_ = LineBudget(s.speed, line_bits_per_byte(s));
}

void Services::close_serial() {
  if (!serial_) return;
  receive_on_ = false;
  // Out of reach of the handlers from here on; released on every way out.
  std::unique_ptr<SerialDevice> dev = std::move(serial_);
  size_t left = dev->push();
  Nanos give_up = now() + kCloseStall;
  while (left > 0) {
    if (now() >= give_up) {
      dev->discard_output();
      break;
    }
    present();
    p_.wait(dev.get(), give_up);
    pump_keys(true);
    const size_t after = dev->push();
    if (after < left) give_up = now() + kCloseStall;
    left = after;
  }
}

size_t Services::serial_waiting() {
  if (!serial_) throw KError(err::kBadFileNumber);
  size_t n = serial_->queued();
  if (n == 0 && ++serial_polls_ % kPollEvery == 0) n = serial_->fill();
  return n;
}

uint8_t Services::serial_read_byte() {
  if (!serial_) throw KError(err::kBadFileNumber);
  uint8_t b = 0;
  if (serial_->queued() == 0) serial_->fill();
  if (serial_->read(&b, 1) != 1) throw KError(err::kInputPastEnd);
  return b;
}

std::string Services::serial_read(size_t n) {
  if (!serial_) throw KError(err::kBadFileNumber);
  std::string out(n, '\0');
  size_t got = 0;
  while (got < n) {
    if (serial_->queued() == 0 && serial_->fill() == 0) break;
    got += serial_->read(reinterpret_cast<uint8_t*>(out.data()) + got, n - got);
  }
  out.resize(got);
  return out;
}

bool Services::serial_send(std::string_view bytes, OnStall on_stall) {
  if (!serial_) throw KError(err::kBadFileNumber);
  serial_->write(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  line_.spend(now(), bytes.size());
  if (serial_->unsent() <= kSendLimit) return true;
  const bool give_up = on_stall == OnStall::GiveUp;
  size_t left = serial_->push();
  Nanos stalled_until = now() + kCloseStall;
  while (left > kSendLimit / 2) {
    if (give_up && now() >= stalled_until) {
      serial_->discard_output();
      return false;
    }
    wait_for_port(give_up ? std::optional<Nanos>(stalled_until) : std::nullopt);
    const size_t after = serial_->push();
    if (after < left) stalled_until = now() + kCloseStall;
    left = after;
  }
  return true;
}

bool Services::serial_send_line(std::string_view text, OnStall on_stall) {
  const bool sent =
      serial_send(text, on_stall) && serial_send(serial_settings_.line_feed ? "\r\n" : "\r", on_stall);
  if (sent && line_sent_) line_sent_(text);
  return sent;
}

bool Services::serial_flush(const StopCheck& stop) {
  if (!serial_) throw KError(err::kBadFileNumber);
  while (serial_->push() > 0) {
    if (stop && stop()) {
      serial_->discard_output();
      return false;
    }
    wait_for_port();
  }
  serial_->fill();
  return true;
}

size_t Services::serial_line_room() {
  if (!serial_) throw KError(err::kBadFileNumber);
  if (serial_->push() > 0) return 0;
  size_t room = line_.room(now());
  if (room == 0) return 0;
  if (const std::optional<size_t> queued = serial_->driver_queued())
    room = std::min(room, LineBudget::kFifo - std::min(LineBudget::kFifo, *queued));
  return room;
}

void Services::serial_wait_line() {
  if (!serial_) throw KError(err::kBadFileNumber);
  // Output the driver has not taken: the port's room for it ends the wait.
  if (serial_->push() > 0) {
    wait_for_port();
    return;
  }
  const Nanos t = now();
  constexpr size_t kWant = LineBudget::kRefill;
  Nanos until = line_.room_at(t, kWant);
  // A driver queue that is full empties at the line's rate: look again when
  // it should have room. (Nothing wakes a wait when it does.)
  if (const std::optional<size_t> queued = serial_->driver_queued();
      queued && *queued + kWant > LineBudget::kFifo)
    until = std::max(until, t + static_cast<Nanos>(*queued + kWant - LineBudget::kFifo) * line_.byte_time());
  wait_for_port(until);
}

bool Services::serial_present() {
  return p_.serial_present(serial_settings_);
}

bool Services::serial_watchable() {
  return p_.serial_watchable(serial_settings_);
}

void Services::set_receive_handler(std::function<void()> handler) {
  receive_handler_ = std::move(handler);
}
void Services::receive_event(bool on) {
  receive_on_ = on;
}

// ---------------------------------------------------------------- clock

Nanos Services::now() {
  return p_.clock().monotonic();
}

std::string Services::date() {
  const LocalTime t = p_.clock().local_now();
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d-%02d-%04d", t.month % 100, t.day % 100, t.year % 10000);
  return buf;
}

std::string Services::time() {
  const LocalTime t = p_.clock().local_now();
  int s = t.hour * 3600 + t.minute * 60 + t.second + (t.nanos >= 500'000'000 ? 1 : 0);
  s %= 86400;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", s / 3600, s / 60 % 60, s % 60);
  return buf;
}

void Services::delay(double seconds) {
  const double ticks = std::round(seconds * kTicksPerSecond);
  const Nanos end = now() + static_cast<Nanos>(ticks / kTicksPerSecond * 1e9);
  for (;;) {
    boundary();
    if (now() >= end) return;
    wait(end);
  }
}

// ---------------------------------------------------------------- console

void Services::beep() {
  p_.console().beep();
}

// ---------------------------------------------------------------- flow

void Services::boundary() {
  check_end();
  pump_keys(false);
  for (auto& f : fkeys_) {
    if (f.pending && f.on && !f.running && f.handler) {
      f.pending = false;
      FlagGuard g(f.running);
      f.handler();
    }
  }
  if (receive_on_ && receive_handler_ && !in_receive_handler_ && serial_ && serial_waiting() > 0) {
    FlagGuard g(in_receive_handler_);
    receive_handler_();
  }
  if (++present_checks_ % 256 == 0) {
    const Nanos t = now();
    if (t - last_present_ > kDrawEvery) present();
  }
}

void Services::boundary_now() {
  pump_keys(true);
  boundary();
}

void Services::present() {
  p_.console().present(screen);
  last_present_ = now();
}

void Services::wait(std::optional<Nanos> deadline) {
  // Text that arrives in bursts with short gaps (through a network server,
  // say) would have the screen drawn once per burst. While received text
  // keeps ending the waits, a wait shortly after a drawing runs without one
  // until the next is due, and returns whatever ended it: the caller comes
  // back, and a wait with nothing new draws first. Keys are drawn at once
  // as ever.
  const Nanos due = last_present_ + kRedrawInterval;
  if (text_arriving_ && now() < due && (!deadline || *deadline > due)) {
    wait_drawn(due, false);
    return;
  }
  wait_drawn(deadline, true);
}

void Services::wait_for_port(std::optional<Nanos> deadline) {
  const Nanos due = last_present_ + kDrawEvery;
  if (now() >= due)
    wait_drawn(deadline, true);
  else
    wait_drawn(deadline ? std::min(*deadline, due) : due, false);
}

void Services::wait_drawn(std::optional<Nanos> deadline, bool draw) {
  check_end();
  for (const auto& f : fkeys_) {
    if (f.pending && f.on && !f.running && f.handler) {
      boundary();  // a press waiting for its handler: no reason to block
      return;
    }
  }
  if (draw) present();
  const size_t before = serial_ ? serial_->queued() : 0;
  p_.wait(serial_.get(), deadline);
  pump_keys(true);
  text_arriving_ = serial_ && serial_->fill() > before;
  boundary();
}

void Services::close_all() {
  try {
    files.close_all();
  } catch (const KError&) {
    close_serial();  // a disk that fails does not keep the port open
    throw;
  }
  close_serial();
}

}  // namespace kestav
