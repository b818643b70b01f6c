// What the program needs from the machine it runs on.
//
// Four small interfaces, each with a real implementation (posix_*.cpp,
// curses_console.cpp) and a test twin (tests/support/sim_platform): the
// user's terminal, the serial device, the clock and the command shell, plus
// the one wait primitive that blocks until a key or a serial byte arrives or
// a deadline falls due. Everything above this layer is written against these
// interfaces only, so a test can script keys and a TNC and run every wait in
// virtual time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/screen.h"
#include "platform/serial_descriptor.h"

namespace kestav {

using Nanos = int64_t;  // monotonic time in nanoseconds
inline constexpr Nanos kSecond = 1'000'000'000;

struct LocalTime {
  int year = 1970, month = 1, day = 1;
  int hour = 0, minute = 0, second = 0;
  int64_t nanos = 0;  // within the second
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual Nanos monotonic() = 0;
  virtual LocalTime local_now() = 0;
};

// The user's terminal: shows screens, delivers keys.
class Console {
 public:
  virtual ~Console() = default;
  // Draw the model; only what changed since the last call reaches the terminal.
  virtual void present(const Screen& s) = 0;
  virtual void beep() = 0;
  // Appends the keys decoded so far (key texts: one character, or CHR 0 and
  // a scan code). Never blocks.
  virtual void poll_keys(std::vector<std::string>& out) = 0;
  // True once the break key (CTRL-\) has been pressed.
  virtual bool break_pressed() = 0;
  // Descriptor to wait on for key input, -1 if none.
  virtual int input_fd() const = 0;
  // When a half-read escape sequence must be taken as a lone ESC.
  virtual std::optional<Nanos> key_deadline() const = 0;
  // Hand the terminal to another program in its normal mode, and take it back.
  virtual void suspend() = 0;
  virtual void resume() = 0;
};

// An open serial device. Received bytes wait in a receive queue that fill()
// tops up from the driver; writes may be buffered until flush(), which the
// platform's wait() also does before it blocks.
class SerialDevice {
 public:
  virtual ~SerialDevice() = default;
  // Bytes in the receive queue; no system call.
  virtual size_t queued() const = 0;
  // Moves what the driver hands over now (one read's worth) into the queue
  // without blocking and returns queued(). A device that has gone away
  // throws KError 57.
  virtual size_t fill() = 0;
  // Takes up to n bytes from the queue.
  virtual size_t read(uint8_t* buf, size_t n) = 0;
  virtual void write(const uint8_t* data, size_t n) = 0;
  // Blocks until everything written has reached the driver.
  virtual void flush() = 0;
  virtual int fd() const = 0;
};

class Platform {
 public:
  virtual ~Platform() = default;
  virtual Clock& clock() = 0;
  virtual Console& console() = 0;
  // Throws KError: 68 no such port, 55 held by another program.
  virtual std::unique_ptr<SerialDevice> open_serial(const SerialSettings& s) = 0;
  // Runs the user's interactive shell (empty command) or one command; the
  // console is suspended around it by the caller.
  virtual void run_shell(const std::string& command) = 0;
  // Blocks until a key or a serial byte may be there, or until the deadline.
  // port may be null.
  virtual void wait(SerialDevice* port, std::optional<Nanos> deadline) = 0;
  // A termination signal that arrived (SIGTERM, SIGHUP, SIGINT), or 0.
  virtual int pending_signal() = 0;
};

}  // namespace kestav
