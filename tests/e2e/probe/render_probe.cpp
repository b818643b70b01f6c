// SPDX-License-Identifier: GPL-3.0-or-later
// Render probe: a test program for the end-to-end tests of the curses
// console. It draws the known pattern, shows every key it reads as hex on
// row 24 (except h, v and m, which change nothing but the cursor), and
// answers a few keys:
//   n  counts up (one cell changes)      b  beeps
//   s  hands the terminal to a shell that prints "IN SHELL" and reads a line
//   h  hides the cursor, v shows it      m  moves it one column right
//   q  ends: a farewell screen, finish()
// The break key ends it at once with status 3 after finish().
#include <poll.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "e2e/probe/probe_screen.h"
#include "platform/curses_console.h"

namespace {

kestav::Nanos now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<kestav::Nanos>(ts.tv_sec) * kestav::kSecond + ts.tv_nsec;
}

std::string hex(const std::string& k) {
  std::string s;
  char buf[4];
  for (unsigned char c : k) {
    std::snprintf(buf, sizeof buf, "%02x", c);
    s += buf;
  }
  return s;
}

void farewell(kestav::Screen& s) {
  s.set_colors(7, 1);
  s.set_text_mode();
  s.clear();
  s.print("Goodbye from the probe.");
  s.newline();
  s.print("Box: \xc9\xcd\xbb");
  s.newline();
}

}  // namespace

int main() {
  using namespace kestav;
  CursesConsole console;
  Screen s = probe::pattern();
  std::string key_log = "keys:";
  int count = 0;
  std::vector<std::string> keys;
  for (;;) {
    console.present(s);
    int timeout_ms = 1000;
    if (auto d = console.key_deadline())
      timeout_ms = static_cast<int>(std::max<Nanos>(0, (*d - now_ns()) / 1'000'000) + 1);
    pollfd p{console.input_fd(), POLLIN, 0};
    ::poll(&p, p.fd >= 0 ? 1 : 0, timeout_ms);
    keys.clear();
    console.poll_keys(keys);
    if (console.break_pressed()) {
      farewell(s);
      s.print("Break.");
      console.finish(s);
      return 3;
    }
    for (const auto& k : keys) {
      if (k == "h" || k == "v") {
        s.set_cursor_visible(k == "v");
        continue;
      }
      if (k == "m") {
        s.locate(s.cursor_row(), s.cursor_col() + 1);
        continue;
      }
      key_log += " " + hex(k);
      if (key_log.size() > 60) key_log = "keys:" + key_log.substr(key_log.size() - 40);
      probe::print_at(s, probe::kCounterRow, 20, key_log + std::string(61 - key_log.size(), ' '), 7, 0);
      s.locate(probe::kCounterRow, static_cast<int>(20 + key_log.size()));
      if (k == "q") {
        farewell(s);
        console.finish(s);
        return 0;
      }
      if (k == "n") {
        ++count;
        probe::print_at(s, probe::kCounterRow, 8, std::to_string(count), 7, 0);
        s.locate(probe::kCounterRow, static_cast<int>(20 + key_log.size()));
      }
      if (k == "b") console.beep();
      if (k == "s") {
        console.suspend({});
        const int rc = std::system("printf 'IN SHELL\\n'; read line; printf 'shell read %s\\n' \"$line\"");
        (void)rc;
        console.resume();
      }
    }
  }
}
