// SPDX-License-Identifier: GPL-3.0-or-later
// A console for tests of the real platform: its keyboard is a pipe the test
// writes into (each byte one key, CTRL-\ the break key), and it keeps count
// of the screens presented, the last of them, and calls a hook with each.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "platform/screen.h"

namespace kestav::testing {

class PipeConsole : public Console {
 public:
  PipeConsole() {
    if (::pipe2(p_, O_NONBLOCK | O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  }
  ~PipeConsole() override {
    ::close(p_[0]);
    ::close(p_[1]);
  }
  PipeConsole(const PipeConsole&) = delete;
  PipeConsole& operator=(const PipeConsole&) = delete;

  void present(const Screen& s) override {
    ++presents;
    last = s;
    if (on_present) on_present(s);
  }
  void beep() override {}
  void poll_keys(std::vector<std::string>& out) override {
    char c;
    while (::read(p_[0], &c, 1) == 1) {
      if (c == '\x1c')
        break_ = true;
      else
        out.emplace_back(1, c);
    }
  }
  bool break_pressed() override { return break_; }
  int input_fd() const override { return p_[0]; }
  std::optional<Nanos> key_deadline() const override { return key_deadline_; }
  void suspend(std::span<const std::string_view>) override {}
  void resume() override {}

  void press(char key = 'k') {
    if (::write(p_[1], &key, 1) != 1) throw std::runtime_error("key pipe");
  }

  std::optional<Nanos> key_deadline_;
  int presents = 0;
  Screen last;
  std::function<void(const Screen&)> on_present;

 private:
  int p_[2];
  bool break_ = false;
};

}  // namespace kestav::testing
