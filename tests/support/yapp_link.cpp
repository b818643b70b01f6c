// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/yapp_link.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>
#include <exception>
#include <thread>

namespace kestav::testing {
namespace {

// Joins two stations, each run on its own thread, over a simulated radio path with one shared
// virtual clock. What a station writes passes through its own TNC's mode machine, which keeps
// commands to itself and puts the rest into the other side's inbox, due after the latency. One
// mutex guards the clock, the inboxes and the TNC states. The clock moves only when every side
// that has not finished is waiting, so the threads' real speed does not shift virtual time.
constexpr Nanos kGuard = kSecond;  // silence around the three bytes 3

class LinkedSerial : public SerialDevice {
 public:
  LinkedSerial(YappLink& link, int side) : link_(link), side_(side) {}
  size_t queued() const override { return rx_.size(); }
  size_t fill() override {
    link_.fill(side_, rx_);
    return rx_.size();
  }
  size_t read(uint8_t* buf, size_t n) override {
    size_t i = 0;
    for (; i < n && !rx_.empty(); ++i) {
      buf[i] = rx_.front();
      rx_.pop_front();
    }
    return i;
  }
  void write(const uint8_t* data, size_t n) override {
    link_.write(side_, std::string(reinterpret_cast<const char*>(data), n));
  }
  size_t push() override { return 0; }  // the link takes every byte at once
  size_t unsent() const override { return 0; }
  void discard_output() override {}
  int fd() const override { return -1; }
  bool lost() const override { return false; }

 private:
  YappLink& link_;
  int side_;
  std::deque<uint8_t> rx_;
};

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

// ---------------------------------------------------------------- station

void LinkedStation::type_at(Nanos when, const std::string& text) {
  for (const char c : text) keys_.emplace(when, std::string(1, c));
}

std::unique_ptr<SerialDevice> LinkedStation::open_serial(const SerialSettings&) {
  return std::make_unique<LinkedSerial>(link_, side_);
}

void LinkedStation::wait(SerialDevice*, std::optional<Nanos> deadline) {
  link_.wait(side_, deadline);
}

Nanos LinkedStation::monotonic() {
  return link_.now();
}

LocalTime LinkedStation::local_now() {
  std::tm tm{};
  tm.tm_year = 1995 - 1900;
  tm.tm_mon = 2;
  tm.tm_mday = 14;
  tm.tm_hour = 12;
  const Nanos t = link_.now();
  const std::time_t base = timegm(&tm) + static_cast<std::time_t>(t / kSecond);
  std::tm out{};
  gmtime_r(&base, &out);
  return LocalTime{out.tm_year + 1900, out.tm_mon + 1, out.tm_mday, out.tm_hour,
                   out.tm_min,         out.tm_sec,     t % kSecond};
}

void LinkedStation::poll_keys(std::vector<std::string>& out) {
  const Nanos t = link_.now();
  // keys_ is used here without the link's lock. The link reads it only while this station is
  // blocked in wait(), so the two do not meet.
  while (!keys_.empty() && keys_.begin()->first <= t) {
    out.push_back(keys_.begin()->second);
    keys_.erase(keys_.begin());
  }
}

// ---------------------------------------------------------------- link

YappLink::YappLink(Nanos latency) : latency_(latency) {
  for (int i = 0; i < 2; ++i) stations_[i] = std::make_unique<LinkedStation>(*this, i);
}

Nanos YappLink::now() {
  std::lock_guard lk(m_);
  return t_;
}

// The earliest of deadline, inbox and keys. An inbox chunk that is due ends every wait at once
// until fill() takes it out.
std::optional<Nanos> YappLink::next_event(int side) const {
  std::optional<Nanos> next = sides_[side].until;
  auto consider = [&](Nanos when) {
    if (!next || when < *next) next = when;
  };
  if (!sides_[side].inbox.empty()) consider(sides_[side].inbox.begin()->first);
  if (!stations_[side]->keys_.empty()) consider(stations_[side]->keys_.begin()->first);
  return next;
}

// Call with the lock held. It first releases the waiting sides whose event is due, and otherwise
// moves the clock to the earliest event and looks again. If one side waits until 5 s and bytes
// reach the other at 3 s, the clock stops at 3 s and only the second side runs.
void YappLink::schedule() {
  for (;;) {
    bool released = false;
    for (int i = 0; i < 2; ++i) {
      if (!sides_[i].waiting) continue;
      const auto next = next_event(i);
      if (next && *next <= t_) {
        sides_[i].waiting = false;
        released = true;
      }
    }
    if (released) {
      cv_.notify_all();
      return;
    }
    // Time moves only while nobody runs.
    std::optional<Nanos> next;
    for (int i = 0; i < 2; ++i) {
      if (sides_[i].done) continue;
      if (!sides_[i].waiting) return;
      const auto n = next_event(i);
      if (n && (!next || *n < *next)) next = n;
    }
    // No unfinished side has anything to wait for, so both waits must end in SimStall.
    if (!next) {
      stalled_ = true;
      cv_.notify_all();
      return;
    }
    t_ = *next;
  }
}

void YappLink::wait(int side, std::optional<Nanos> deadline) {
  std::unique_lock lk(m_);
  Side& me = sides_[side];
  me.until = deadline;
  me.waiting = true;
  schedule();
  while (me.waiting && !stalled_) {
    // This limit is in real time: it catches a partner that keeps running without ever waiting or
    // finishing, which would hold the clock still for good.
    if (cv_.wait_for(lk, std::chrono::seconds(60)) == std::cv_status::timeout && me.waiting) {
      hung_ = stalled_ = true;
      cv_.notify_all();
    }
  }
  if (me.waiting) {
    me.waiting = false;
    throw sim::SimStall{};
  }
}

// Must be called however a side ends; otherwise it would count as running and the other side's
// clock would stand still.
void YappLink::finished(int side) {
  std::lock_guard lk(m_);
  sides_[side].done = true;
  sides_[side].waiting = false;
  schedule();
  cv_.notify_all();
}

void YappLink::fill(int side, std::deque<uint8_t>& rx) {
  std::lock_guard lk(m_);
  auto& inbox = sides_[side].inbox;
  while (!inbox.empty() && inbox.begin()->first <= t_) {
    for (const char c : inbox.begin()->second) rx.push_back(static_cast<uint8_t>(c));
    inbox.erase(inbox.begin());
  }
}

void YappLink::write(int side, const std::string& bytes) {
  std::lock_guard lk(m_);
  for (const char c : bytes) tnc_byte(side, c);
}

void YappLink::on_air(int side, const std::string& bytes) {
  air[side] += bytes;
  sides_[1 - side].inbox.emplace(t_ + latency_, bytes);
}

void YappLink::tnc_byte(int side, char c) {
  using Mode = Tnc::Mode;
  Tnc& tnc = sides_[side].tnc;
  const Nanos gap = t_ - tnc.last_byte_at;
  tnc.last_byte_at = t_;
  switch (tnc.mode) {
    case Mode::Converse:
      if (c == '\x03')
        tnc.mode = Mode::Command;
      else
        on_air(side, std::string(1, c));
      return;
    case Mode::Command:
      if (c == '\r') {
        const std::string cmd = lower(tnc.line);
        tnc.line.clear();
        if (cmd == "t" || cmd == "trans") tnc.mode = Mode::Transparent;
        if (cmd == "conv" || cmd == "k") tnc.mode = Mode::Converse;
      } else if (c != '\n' && c != '\x03') {
        tnc.line += c;
      }
      return;
    case Mode::Transparent:
      if (tnc.held > 0) {
        // Up to three bytes 3 are held back, and they must all come at the same virtual instant.
        if (c == '\x03' && tnc.held < 3 && t_ == tnc.held_at) {
          ++tnc.held;
          return;
        }
        // The silence after the three bytes is judged only when the next byte comes. Held at 10 s,
        // they are an escape if that byte comes at 11 s; at 10.5 s they go on the air as data,
        // followed by that byte.
        const bool escape = tnc.held == 3 && t_ - tnc.held_at >= kGuard;
        const int held = tnc.held;
        tnc.held = 0;
        if (escape) {
          tnc.mode = Mode::Command;
          tnc.last_byte_at = -kGuard;
          // The byte that ended the silence is already the first of a command line, so it is
          // handled again in the new mode.
          tnc_byte(side, c);
          return;
        }
        on_air(side, std::string(static_cast<size_t>(held), '\x03'));
      } else if (c == '\x03' && gap >= kGuard) {
        tnc.held = 1;
        tnc.held_at = t_;
        return;
      }
      on_air(side, std::string(1, c));
      return;
  }
}

bool YappLink::run(const std::function<void()>& first, const std::function<void()>& second) {
  auto body = [this](int side, const std::function<void()>& fn) {
    try {
      fn();
    } catch (const sim::SimStall&) {
    } catch (...) {
      finished(side);
      throw;
    }
    finished(side);
  };
  std::exception_ptr errors[2];
  auto guarded = [&](int side, const std::function<void()>& fn) {
    try {
      body(side, fn);
    } catch (...) {
      // An exception that left a thread's function would end the process, so it is kept and thrown
      // again after both threads have joined.
      errors[side] = std::current_exception();
    }
  };
  std::thread a(guarded, 0, std::cref(first));
  std::thread b(guarded, 1, std::cref(second));
  a.join();
  b.join();
  for (auto& e : errors)
    if (e) std::rethrow_exception(e);
  // A stall counts as a normal end; only the real-time limit makes the result false.
  return !hung_;
}

}  // namespace kestav::testing
