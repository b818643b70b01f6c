// SPDX-License-Identifier: GPL-3.0-or-later
// What the program needs from the machine it runs on.
//
// Four small interfaces, each with a real implementation (posix_*.cpp,
// curses_console.cpp) and a test twin (tests/support/sim_platform): the
// user's terminal, the serial device, the clock and the command shell, plus
// the one wait primitive that blocks until a key or a serial byte arrives,
// the port can take more output, or a deadline falls due, and the log of
// the errors reported during the run, which the program writes to the
// user's terminal when it has ended. Everything above this layer is written
// against these interfaces only, so a test can script keys and a TNC and
// run every wait in virtual time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kerror.h"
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
  // The banner's lines (code page 437 text) are written on the terminal's
  // normal screen at the hand-over, where the other program goes on below
  // them.
  virtual void suspend(std::span<const std::string_view> banner) = 0;
  virtual void resume() = 0;
};

// An open serial device. Received bytes wait in a receive queue that fill()
// tops up from the driver. Written bytes wait in an output buffer that the
// device hands to its driver as the driver takes them; nothing here blocks,
// so a device that stops taking bytes holds up no call. The waiting for the
// driver is the platform's wait(), which watches the device while output is
// unsent.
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
  // Adds the bytes to the output buffer and hands the driver what it takes
  // now, without blocking.
  virtual void write(const uint8_t* data, size_t n) = 0;
  // Hands buffered output to the driver without blocking; returns the bytes
  // still buffered (unsent()).
  virtual size_t push() = 0;
  virtual size_t unsent() const = 0;
  // Drops the buffered output, and what the driver still holds of it where
  // the driver can say (tcflush).
  virtual void discard_output() = 0;
  virtual int fd() const = 0;
  // Whether the device has failed for good (it went away, it hung up): the
  // error 57 it raised is the port's own, and every call that reaches the
  // driver raises it again.
  virtual bool lost() const = 0;
  // A device whose data comes in bursts a moment apart (a network
  // connection) may ask the one wait to leave its input alone for a while
  // after a read that emptied it, so that the next read takes in one go what
  // gathered meanwhile: until when, on the monotonic clock. A tty is read as
  // its bytes come (nullopt).
  virtual std::optional<Nanos> hold_reads_until() const { return std::nullopt; }
  // Bytes the driver holds that have not yet gone out on the line, where
  // the driver can say (TIOCOUTQ on a tty; a pseudo-terminal says 0);
  // nullopt where it cannot (a network port).
  virtual std::optional<size_t> driver_queued() const { return std::nullopt; }
  // A device with work of its own to do at a time (a protocol's guard time
  // or poll, as the agw: port has): the one wait ends then, and the next
  // fill() does it. nullopt when there is none; never a time already past
  // after a fill().
  virtual std::optional<Nanos> next_deadline() const { return std::nullopt; }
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
  // Hands the port's buffered output to its driver, then blocks until a key
  // or a serial byte may be there, the port can take more of the output it
  // still holds, a signal arrives, or the deadline falls due. port may be
  // null.
  virtual void wait(SerialDevice* port, std::optional<Nanos> deadline) = 0;
  // Whether the port these settings name is there now, found afresh by its
  // name each time (a device path is looked up again, so a symbolic link
  // re-pointed to a new device counts): opened and closed again at once,
  // without a lock or a change of settings. Never blocks; for polling, from
  // a wait with a deadline, while a port that failed may come back. (A
  // network port: whether its server keeps a connection open again at the
  // address the port was last open at, found over a few calls.)
  virtual bool serial_present(const SerialSettings& s) = 0;
  // Whether the port these settings name can be known again by its name
  // once it went away: not where the system gives the name to other
  // devices (a bare pseudo-terminal name). Then serial_present() never says
  // yes, and there is no point in asking it.
  virtual bool serial_watchable(const SerialSettings&) { return true; }
  // A termination signal that arrived (SIGTERM, SIGHUP, SIGINT), or 0.
  virtual int pending_signal() = 0;

  // The errors the error handler reported, with their labels, in words.
  ErrorLog& error_log() { return error_log_; }

 private:
  ErrorLog error_log_;
};

}  // namespace kestav
