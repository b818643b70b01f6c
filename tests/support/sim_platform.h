// SPDX-License-Identifier: GPL-3.0-or-later
// The test platform: scripted keys, a scripted serial peer and a virtual
// clock. Waits take no wall time: wait() moves the clock straight to the
// next scheduled key or byte, or to the caller's deadline.
//
// When the program would wait with nothing scheduled and no deadline, the
// next scripted action runs (script()), so a test can answer a prompt at the
// moment the program asks; with no action left, wait() throws SimStall and
// the test goes on to its checks.
//
// The serial peer takes every byte the moment it is written, unless told to
// stop taking (stop_taking()): then what the program writes stays unsent in
// the port until the peer takes again, as on a port whose far end stopped
// reading. A wait that finds the peer taking (some of) the output hands it
// over and returns at once; otherwise it ends at the latest when the peer is
// due to take again.
//
// Like the real wait, a wait first takes in the bytes that have come (into
// the device's queue) and returns at once if there were any; bytes in the
// queue that the program leaves unread do not end a wait.
//
// A test may give the port a driver that tells its output queue
// (driver_line_speed), as a tty's TIOCOUTQ does: what the peer takes then
// waits in that queue and leaves it at that speed, 10 bits a byte.
//
// The port can be unplugged and plugged in again (unplug_at()), as a USB
// adapter pulled out: the device open at that moment fails for good, and
// the port is missing until it is back.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace kestav::sim {

struct SimStall {};

class SimPlatform;

class SimSerial : public SerialDevice {
 public:
  explicit SimSerial(SimPlatform& w);
  ~SimSerial() override;
  size_t queued() const override { return rx_.size(); }
  size_t fill() override;
  size_t read(uint8_t* buf, size_t n) override;
  void write(const uint8_t* data, size_t n) override;
  size_t push() override;
  size_t unsent() const override { return tx_.size(); }
  void discard_output() override;
  int fd() const override { return -1; }
  bool lost() const override;
  std::optional<size_t> driver_queued() const override;

 private:
  SimPlatform& w_;
  Nanos opened_at_;
  std::deque<uint8_t> rx_;
  std::string tx_;
};

class SimPlatform : public Platform, public Clock, public Console {
 public:
  SimPlatform();

  // ---- virtual time
  Nanos t = 0;
  // Local time at t = 0.
  LocalTime start_time{1995, 3, 14, 12, 30, 45, 0};
  static Nanos sec(double s) { return static_cast<Nanos>(s * 1e9); }

  // ---- keys
  void key_at(Nanos when, const std::string& key);
  void type_at(Nanos when, const std::string& text);  // one key per character
  void key(const std::string& k) { key_at(t, k); }
  void type(const std::string& text) { type_at(t, text); }
  bool break_flag = false;
  int signal = 0;
  // The break key (signal 0) or a termination signal at a time.
  void end_at(Nanos when, int sig) { ends_.emplace(when, sig); }

  // ---- serial peer
  void tnc_sends_at(Nanos when, const std::string& bytes);
  void tnc_sends(const std::string& bytes) { tnc_sends_at(t, bytes); }
  // Called with every chunk the program writes (the peer's rule).
  std::function<void(SimPlatform&, const std::string&)> on_write;
  // Called with the bytes the program takes from the receive queue: a peer
  // that goes on talking while the program reads.
  std::function<void(SimPlatform&, const std::string&)> on_read;
  std::string sent;  // every byte the program wrote, in order
  struct Chunk {
    Nanos at;
    std::string bytes;
  };
  std::vector<Chunk> sent_log;
  // The peer stops taking bytes, for good or until a time.
  void stop_taking(std::optional<Nanos> until = std::nullopt);
  void take_again() { stalled_ = false; }
  // The peer takes at most this many bytes at a time (none: everything).
  std::optional<size_t> take_at_most;
  bool taking() const { return !stalled_ || (takes_again_at_ && *takes_again_at_ <= t); }
  size_t discarded = 0;  // unsent bytes the program dropped
  // The driver's queue: reported to the program, emptied at this speed.
  std::optional<long> driver_line_speed;
  size_t driver_queue_peak = 0;  // the most it held, just after a write
  size_t driver_queue() const;
  // The peer stops taking now, the TNC sends chatter a second later, and
  // after that time CTRL-B is typed (end -1), the break key pressed (0) or
  // the signal end sent.
  void stall_then_end(const std::string& chatter, Nanos after, int end);
  bool port_missing = false;
  // The port goes away at when: from then on the device opened before fails
  // every call that reaches the driver with error 57 (the bytes it had not
  // taken in are gone with it), and the port is missing (opens fail with
  // 68, serial_present() says no) until it is back, at back if ever. A wait
  // with that device open ends when it goes away.
  void unplug_at(Nanos when, std::optional<Nanos> back = std::nullopt);
  bool port_there() const;
  // When serial_present() was asked.
  std::vector<Nanos> looks;
  // Whether the port can be known again once it went away (serial_watchable()).
  bool port_watchable = true;
  bool port_busy = false;
  int opens = 0;
  bool port_open = false;
  SerialSettings opened_with;
  size_t pending_rx() const;

  // ---- scripted actions, one per stall
  std::deque<std::function<void(SimPlatform&)>> actions;
  void script(std::function<void(SimPlatform&)> a) { actions.push_back(std::move(a)); }

  // ---- shell
  std::vector<std::string> shell_commands;
  std::function<void(SimPlatform&, const std::string&)> on_shell;
  bool suspended = false;
  std::vector<std::string> normal_screen;  // the banner of the last hand-over

  int waits = 0;  // calls of wait()

  // ---- screen presentation
  int presents = 0;
  int beeps = 0;
  Screen last_presented;
  // Called with every screen presented.
  std::function<void(SimPlatform&, const Screen&)> on_present;

  // Platform
  Clock& clock() override { return *this; }
  Console& console() override { return *this; }
  std::unique_ptr<SerialDevice> open_serial(const SerialSettings& s) override;
  void run_shell(const std::string& command) override;
  void wait(SerialDevice* port, std::optional<Nanos> deadline) override;
  bool serial_present(const SerialSettings&) override;
  bool serial_watchable(const SerialSettings&) override { return port_watchable; }
  int pending_signal() override {
    ends_due();
    return signal;
  }
  // Clock
  Nanos monotonic() override { return t; }
  LocalTime local_now() override;
  // Console
  void present(const Screen& s) override {
    ++presents;
    last_presented = s;
    if (on_present) on_present(*this, s);
  }
  void beep() override { ++beeps; }
  void poll_keys(std::vector<std::string>& out) override;
  bool break_pressed() override {
    ends_due();
    return break_flag;
  }
  int input_fd() const override { return -1; }
  std::optional<Nanos> key_deadline() const override { return std::nullopt; }
  void suspend(std::span<const std::string_view> banner) override {
    suspended = true;
    normal_screen.assign(banner.begin(), banner.end());
  }
  void resume() override { suspended = false; }

 private:
  friend class SimSerial;
  std::multimap<Nanos, std::string> keys_;
  std::multimap<Nanos, std::string> rx_;
  bool stalled_ = false;
  std::optional<Nanos> takes_again_at_;
  std::multimap<Nanos, int> ends_;
  void ends_due();
  Nanos driver_busy_until_ = 0;  // when the driver's queue is empty
  std::optional<Nanos> unplugged_at_;
  std::optional<Nanos> back_at_;
};

}  // namespace kestav::sim
