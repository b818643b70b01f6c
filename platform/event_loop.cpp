// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/event_loop.h"

#include "platform/serial_channel.h"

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

constexpr Nanos kDrawEvery = 40'000'000;  // the screen while the program is busy
// A wait draws the screen at most this often while received text keeps
// ending the waits.
constexpr Nanos kRedrawInterval = 10'000'000;

}  // namespace

EventLoop::EventLoop(Platform& p, Screen& screen, SerialChannel& serial)
    : p_(p), screen_(screen), serial_(serial) {}

Nanos EventLoop::now() {
  return p_.clock().monotonic();
}

// ---------------------------------------------------------------- keyboard

void EventLoop::check_end() {
  if (p_.console().break_pressed()) throw BreakOrSignal{0};
  if (const int s = p_.pending_signal()) throw BreakOrSignal{s};
}

void EventLoop::take_key(std::string&& k) {
  const int f = fkey_index(k);
  if (f >= 0 && fkeys_[f].on) {
    fkeys_[f].pending = true;  // swallowed; its handler runs at the next boundary
    return;
  }
  keys_.push_back(std::move(k));
}

void EventLoop::pass_held_keys() {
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

void EventLoop::pump_keys(bool force) {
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

void EventLoop::hold_keys() {
  holding_ = true;
}

void EventLoop::release_keys() {
  holding_ = false;
  pass_held_keys();
}

bool EventLoop::key_waiting() {
  if (keys_.empty()) pump_keys(false);
  return !keys_.empty();
}

std::string EventLoop::read_key() {
  if (keys_.empty()) pump_keys(false);
  if (keys_.empty()) return {};
  std::string k = std::move(keys_.front());
  keys_.pop_front();
  return k;
}

std::string EventLoop::wait_key() {
  return *wait_key_until(std::nullopt);
}

std::optional<std::string> EventLoop::wait_key_until(std::optional<Nanos> deadline) {
  for (;;) {
    if (!keys_.empty()) return read_key();
    pump_keys(true);
    if (!keys_.empty()) return read_key();
    if (deadline && now() >= *deadline) return std::nullopt;
    wait(deadline);
  }
}

void EventLoop::beep() {
  p_.console().beep();
}

// ---------------------------------------------------------------- events

void EventLoop::bind_fkey(int index, std::function<void()> handler) {
  fkeys_.at(static_cast<size_t>(index)).handler = std::move(handler);
}
void EventLoop::fkey_on(int index) {
  fkeys_.at(static_cast<size_t>(index)).on = true;
}
void EventLoop::fkey_off(int index) {
  auto& f = fkeys_.at(static_cast<size_t>(index));
  f.on = false;
  f.pending = false;
}

void EventLoop::set_receive_handler(std::function<void()> handler) {
  receive_handler_ = std::move(handler);
}
void EventLoop::receive_event(bool on) {
  receive_on_ = on;
}

// ---------------------------------------------------------------- flow

void EventLoop::boundary() {
  check_end();
  pump_keys(false);
  for (auto& f : fkeys_) {
    if (f.pending && f.on && !f.running && f.handler) {
      f.pending = false;
      FlagGuard g(f.running);
      f.handler();
    }
  }
  if (receive_on_ && receive_handler_ && !in_receive_handler_ && serial_.is_open() && serial_.waiting() > 0) {
    FlagGuard g(in_receive_handler_);
    receive_handler_();
  }
  if (++present_checks_ % 256 == 0) {
    const Nanos t = now();
    if (t - last_present_ > kDrawEvery) present();
  }
}

void EventLoop::boundary_now() {
  pump_keys(true);
  boundary();
}

void EventLoop::present() {
  p_.console().present(screen_);
  last_present_ = now();
}

void EventLoop::wait(std::optional<Nanos> deadline) {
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

void EventLoop::wait_for_port(std::optional<Nanos> deadline) {
  const Nanos due = last_present_ + kDrawEvery;
  if (now() >= due)
    wait_drawn(deadline, true);
  else
    wait_drawn(deadline ? std::min(*deadline, due) : due, false);
}

void EventLoop::wait_drawn(std::optional<Nanos> deadline, bool draw) {
  check_end();
  for (const auto& f : fkeys_) {
    if (f.pending && f.on && !f.running && f.handler) {
      boundary();  // a press waiting for its handler: no reason to block
      return;
    }
  }
  if (draw) present();
  SerialDevice* port = serial_.device();
  const size_t before = port ? port->queued() : 0;
  p_.wait(port, deadline);
  pump_keys(true);
  text_arriving_ = port && port->fill() > before;
  boundary();
}

void EventLoop::wait_without_handlers(SerialDevice* port, Nanos deadline) {
  present();
  p_.wait(port, deadline);
  pump_keys(true);
}

}  // namespace kestav
