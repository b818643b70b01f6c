// The test platform: scripted keys, a scripted serial peer and a virtual
// clock. Waits take no wall time: wait() moves the clock straight to the
// next scheduled key or byte, or to the caller's deadline.
//
// When the program would wait with nothing scheduled and no deadline, the
// next scripted action runs (script()), so a test can answer a prompt at the
// moment the program asks; with no action left, wait() throws SimStall and
// the test goes on to its checks.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace kestav::sim {

struct SimStall {};

class SimPlatform;

class SimSerial : public SerialDevice {
 public:
  explicit SimSerial(SimPlatform& w) : w_(w) {}
  ~SimSerial() override;
  size_t queued() const override { return rx_.size(); }
  size_t fill() override;
  size_t read(uint8_t* buf, size_t n) override;
  void write(const uint8_t* data, size_t n) override;
  void flush() override {}
  int fd() const override { return -1; }

 private:
  SimPlatform& w_;
  std::deque<uint8_t> rx_;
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

  // ---- serial peer
  void tnc_sends_at(Nanos when, const std::string& bytes);
  void tnc_sends(const std::string& bytes) { tnc_sends_at(t, bytes); }
  // Called with every chunk the program writes (the peer's rule).
  std::function<void(SimPlatform&, const std::string&)> on_write;
  std::string sent;  // every byte the program wrote, in order
  struct Chunk {
    Nanos at;
    std::string bytes;
  };
  std::vector<Chunk> sent_log;
  bool port_missing = false;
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

  // ---- screen presentation
  int presents = 0;
  int beeps = 0;
  Screen last_presented;
  std::function<void(const Screen&)> on_present;  // called with every screen drawn

  // Platform
  Clock& clock() override { return *this; }
  Console& console() override { return *this; }
  std::unique_ptr<SerialDevice> open_serial(const SerialSettings& s) override;
  void run_shell(const std::string& command) override;
  void wait(SerialDevice* port, std::optional<Nanos> deadline) override;
  int pending_signal() override { return signal; }
  // Clock
  Nanos monotonic() override { return t; }
  LocalTime local_now() override;
  // Console
  void present(const Screen& s) override {
    ++presents;
    last_presented = s;
    if (on_present) on_present(s);
  }
  void beep() override { ++beeps; }
  void poll_keys(std::vector<std::string>& out) override;
  bool break_pressed() override { return break_flag; }
  int input_fd() const override { return -1; }
  std::optional<Nanos> key_deadline() const override { return std::nullopt; }
  void suspend() override { suspended = true; }
  void resume() override { suspended = false; }

 private:
  friend class SimSerial;
  std::multimap<Nanos, std::string> keys_;
  std::multimap<Nanos, std::string> rx_;
};

}  // namespace kestav::sim
