// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/serial_channel.h"

#include <algorithm>

#include "platform/event_loop.h"
#include "platform/kerror.h"
#include "platform/serial_descriptor.h"

namespace kestav {

// Moves bytes between callers and the device that open() gets from the platform, and turns each
// wait for that device into a wait of the event loop. dev_ is the open state: the calls that send,
// receive or ask for room throw while it is null. send() charges its bytes to line_, which
// line_room() and wait_line() then consult, so a paced sender cycles through asking for room,
// sending and waiting.
SerialChannel::SerialChannel(Platform& p, EventLoop& loop) : p_(p), loop_(loop) {}
SerialChannel::~SerialChannel() = default;

Nanos SerialChannel::now() {
  return p_.clock().monotonic();
}

void SerialChannel::open(std::string_view descriptor) {
  const SerialSettings s = parse_serial_descriptor(descriptor);
  if (dev_) throw KError(err::kFileAlreadyOpen);
  // settings_ and line_ change only after open_serial() has returned, so a throw from it leaves
  // both as they were.
  dev_ = p_.open_serial(s);
  settings_ = s;
  line_ = LineBudget(s.speed, line_bits_per_byte(s));
}

void SerialChannel::close() {
  if (!dev_) return;
  loop_.receive_event(false);
  // Out of reach of the handlers from here on; released on every way out.
  std::unique_ptr<SerialDevice> dev = std::move(dev_);
  size_t left = dev->push();
  Nanos give_up = now() + kCloseStall;
  while (left > 0) {
    if (now() >= give_up) {
      dev->discard_output();
      break;
    }
    loop_.wait_without_handlers(dev.get(), give_up);
    const size_t after = dev->push();
    // Progress moves the deadline on, so a slow port may take far longer than 2 s in all; only 2 s
    // without a byte taken drops the rest.
    if (after < left) give_up = now() + kCloseStall;
    left = after;
  }
}

size_t SerialChannel::waiting() {
  if (!dev_) throw KError(err::kBadFileNumber);
  size_t n = dev_->queued();
  // The driver is asked only on every kPollEvery-th call that finds the queue empty, so a 0 here
  // does not prove that nothing has arrived.
  if (n == 0 && ++polls_ % EventLoop::kPollEvery == 0) n = dev_->fill();
  return n;
}

uint8_t SerialChannel::read_byte() {
  if (!dev_) throw KError(err::kBadFileNumber);
  uint8_t b = 0;
  if (dev_->queued() == 0) dev_->fill();
  if (dev_->read(&b, 1) != 1) throw KError(err::kInputPastEnd);
  return b;
}

std::string SerialChannel::read(size_t n) {
  std::string out(n, '\0');
  out.resize(read(out.data(), n));
  return out;
}

size_t SerialChannel::read(char* out, size_t n) {
  if (!dev_) throw KError(err::kBadFileNumber);
  size_t got = 0;
  while (got < n) {
    // Ends at the first fill that brings nothing instead of waiting, so fewer than n bytes may
    // come back.
    if (dev_->queued() == 0 && dev_->fill() == 0) break;
    got += dev_->read(reinterpret_cast<uint8_t*>(out) + got, n - got);
  }
  return got;
}

bool SerialChannel::send(std::string_view bytes, OnStall on_stall) {
  if (!dev_) throw KError(err::kBadFileNumber);
  dev_->write(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  line_.spend(now(), bytes.size());
  if (dev_->unsent() <= kSendLimit) return true;
  const bool give_up = on_stall == OnStall::GiveUp;
  size_t left = dev_->push();
  Nanos stalled_until = now() + kCloseStall;
  // Waiting starts above 64 KiB and ends at 32 KiB; the gap keeps the next small send from having
  // to wait again at once.
  while (left > kSendLimit / 2) {
    if (give_up && now() >= stalled_until) {
      dev_->discard_output();
      return false;
    }
    loop_.wait_for_port(give_up ? std::optional<Nanos>(stalled_until) : std::nullopt);
    const size_t after = dev_->push();
    if (after < left) stalled_until = now() + kCloseStall;
    left = after;
  }
  return true;
}

bool SerialChannel::send_line(std::string_view text, OnStall on_stall) {
  // The line ending goes out only if the text did, and the observer hears only of lines buffered
  // whole.
  const bool sent = send(text, on_stall) && send(settings_.line_feed ? "\r\n" : "\r", on_stall);
  if (sent && line_sent_) line_sent_(text);
  return sent;
}

bool SerialChannel::flush(const StopCheck& stop) {
  if (!dev_) throw KError(err::kBadFileNumber);
  while (dev_->push() > 0) {
    if (stop && stop()) {
      dev_->discard_output();
      return false;
    }
    loop_.wait_for_port();
  }
  dev_->fill();
  return true;
}

size_t SerialChannel::line_room() {
  if (!dev_) throw KError(err::kBadFileNumber);
  if (dev_->push() > 0) return 0;
  size_t room = line_.room(now());
  if (room == 0) return 0;
  // The inner min caps the queue at kFifo, so a longer one yields 0 room instead of wrapping the
  // unsigned subtraction.
  if (const std::optional<size_t> queued = dev_->driver_queued())
    room = std::min(room, LineBudget::kFifo - std::min(LineBudget::kFifo, *queued));
  return room;
}

void SerialChannel::wait_line() {
  if (!dev_) throw KError(err::kBadFileNumber);
  // Output the driver has not taken: the port's room for it ends the wait.
  if (dev_->push() > 0) {
    loop_.wait_for_port();
    return;
  }
  const Nanos t = now();
  constexpr size_t kWant = LineBudget::kRefill;
  Nanos until = line_.room_at(t, kWant);
  // A driver queue that is full empties at the line's rate: look again when
  // it should have room. (Nothing wakes a wait when it does.)
  if (const std::optional<size_t> queued = dev_->driver_queued();
      queued && *queued + kWant > LineBudget::kFifo)
    until = std::max(until, t + static_cast<Nanos>(*queued + kWant - LineBudget::kFifo) * line_.byte_time());
  // The later of the two moments counts. A key or a byte may end the wait sooner, so the caller
  // has to ask line_room() again.
  loop_.wait_for_port(until);
}

bool SerialChannel::device_present() {
  return p_.serial_present(settings_);
}

bool SerialChannel::device_watchable() {
  return p_.serial_watchable(settings_);
}

}  // namespace kestav
