// SPDX-License-Identifier: GPL-3.0-or-later
// Two copies of the program joined over the air: each has its own test
// platform (keys, clock, serial port to its own simulated TNC), and the
// two TNCs pass to each other what they would put on the air.
//
// Each program runs in its own thread on one shared virtual clock. Time
// moves only when both programs wait, straight to the earliest thing either
// waits for (a key, a byte, a deadline); a program that waits for nothing
// while the other does the same stalls (sim::SimStall), as on the single
// test platform.
//
// The TNC model: converse mode passes bytes to the other station, byte 3
// goes to command mode; in command mode lines ending in CR are commands,
// "t"/"trans" go to transparent mode and "conv"/"k" back to converse, the
// rest is taken silently; transparent mode passes every byte, except that
// three bytes 3 with at least a second of silence before and after them
// go back to command mode. The air adds a fixed latency.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/sim_platform.h"

namespace kestav::testing {

class YappLink;

class LinkedStation : public Platform, public Clock, public Console {
 public:
  LinkedStation(YappLink& link, int side) : link_(link), side_(side) {}

  // Set before the link runs.
  void type_at(Nanos when, const std::string& text);

  Clock& clock() override { return *this; }
  Console& console() override { return *this; }
  std::unique_ptr<SerialDevice> open_serial(const SerialSettings& s) override;
  void run_shell(const std::string&) override {}
  void wait(SerialDevice* port, std::optional<Nanos> deadline) override;
  bool serial_present(const SerialSettings&) override { return true; }
  int pending_signal() override { return 0; }
  Nanos monotonic() override;
  LocalTime local_now() override;
  void present(const Screen&) override {}
  void beep() override {}
  void poll_keys(std::vector<std::string>& out) override;
  bool break_pressed() override { return false; }
  int input_fd() const override { return -1; }
  std::optional<Nanos> key_deadline() const override { return std::nullopt; }
  void suspend(std::span<const std::string_view>) override {}
  void resume() override {}

 private:
  friend class YappLink;
  YappLink& link_;
  int side_;
  std::multimap<Nanos, std::string> keys_;
};

class YappLink {
 public:
  explicit YappLink(Nanos latency = sim::SimPlatform::sec(0.2));

  LinkedStation& station(int side) { return *stations_[side]; }

  // Runs both programs (each function runs one of them until it stalls)
  // in threads of their own and returns when both have ended. False when
  // one of them kept running for a minute of real time without waiting.
  bool run(const std::function<void()>& first, const std::function<void()>& second);

  // What each station put on the air, in order.
  std::array<std::string, 2> air;

  // For the stations.
  Nanos now();
  void wait(int side, std::optional<Nanos> deadline);
  void write(int side, const std::string& bytes);
  void fill(int side, std::deque<uint8_t>& rx);

 private:
  struct Tnc {
    enum class Mode { Converse, Command, Transparent } mode = Mode::Converse;
    std::string line;
    int held = 0;  // bytes 3 held back: maybe the way out of transparent mode
    Nanos held_at = 0;
    Nanos last_byte_at = -sim::SimPlatform::sec(10);
  };
  struct Side {
    std::multimap<Nanos, std::string> inbox;  // bytes for this program
    bool waiting = false;
    bool done = false;
    std::optional<Nanos> until;
    Tnc tnc;
  };

  void tnc_byte(int side, char c);
  void on_air(int side, const std::string& bytes);
  std::optional<Nanos> next_event(int side) const;
  void schedule();  // under the lock
  void finished(int side);

  std::array<std::unique_ptr<LinkedStation>, 2> stations_;
  Nanos latency_;
  std::mutex m_;
  std::condition_variable cv_;
  Nanos t_ = 0;
  bool stalled_ = false;
  bool hung_ = false;
  std::array<Side, 2> sides_;
};

}  // namespace kestav::testing
