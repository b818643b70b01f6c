// SPDX-License-Identifier: GPL-3.0-or-later
// End-to-end harness: a program in a pseudo-terminal, its output kept in a
// libvterm terminal emulator that the test can read back.
//
// Terminal spawns the program in a pty (the kit's PtyChild) in a window of the given size, with
// TERM=xterm-256color unless told otherwise, and feeds everything it writes
// into a VTerm with an alternate screen, as an xterm has. Rows and columns
// count from 1, like the program's own screen model. Nothing here sleeps:
// every wait polls the pty with a deadline and reads the output meanwhile,
// so the emulated screen is up to date whenever a predicate looks at it.
//
// FakeTnc is the other end of a second pty pair, handed to the program as
// its serial device: the test reads what the program sent and writes the
// TNC's answers. Attach it to the Terminal so that every wait keeps both
// drained.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kit/pty.h"

struct VTerm;
struct VTermScreen;

namespace kestav::e2e {

using std::chrono::milliseconds;
// Generous: the tests run on loaded machines and under sanitizers.
inline constexpr milliseconds kDefaultTimeout{20000};

struct Color {
  enum Kind { Default, Indexed, Rgb };
  Kind kind = Default;
  int index = -1;               // Indexed: the palette index (0-255)
  uint8_t r = 0, g = 0, b = 0;  // Rgb
  static Color indexed(int i) { return {Indexed, i, 0, 0, 0}; }
  bool operator==(const Color&) const = default;
  std::string str() const;
};

// Something whose descriptor a wait polls and that reads what is there.
class Pumpable {
 public:
  virtual ~Pumpable() = default;
  virtual int poll_fd() const = 0;
  // Reads without blocking whatever has arrived; true if anything did.
  virtual bool pump() = 0;
};

// Polls all of them until pred() holds or the timeout runs out; pred is
// checked after every read and once more at the end.
bool wait_until(const std::function<bool()>& pred, milliseconds timeout, const std::vector<Pumpable*>& ps);

// What to run and how: SpawnOptions{"prog", "arg"}.with_env("A", "1").size(20, 70).
using kit::SpawnOptions;

class Terminal : public Pumpable {
 public:
  explicit Terminal(const SpawnOptions& opts);
  ~Terminal() override;  // kills the program if it still runs
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // ---- output
  int poll_fd() const override { return child_.master(); }
  bool pump() override;
  // Also drain this one in every wait (the program's TNC, say).
  void attach(Pumpable& other) { others_.push_back(&other); }
  bool wait_for(const std::function<bool()>& pred, milliseconds timeout = kDefaultTimeout);
  bool wait_for_text(std::string_view text, milliseconds timeout = kDefaultTimeout);

  // ---- the emulated screen
  int rows() const { return rows_; }
  int cols() const { return cols_; }
  std::string cell_text(int row, int col) const;  // UTF-8; a blank cell is " "
  Color fg(int row, int col) const;
  Color bg(int row, int col) const;
  bool bold(int row, int col) const;
  bool reverse(int row, int col) const;
  std::string row_text(int row) const;  // trailing blanks trimmed
  std::vector<std::string> screen_rows() const;
  std::string screen_text() const;  // the rows, each ended by a newline
  // The cells row after row, each row padded to the full width, so that a
  // line the terminal wrapped reads on as one.
  std::string cells_text() const;
  bool contains(std::string_view text) const;
  // 1-based; (row, col) of the cursor.
  std::pair<int, int> cursor() const;
  bool cursor_visible() const { return cursor_visible_; }
  bool alt_screen() const { return alt_screen_; }
  int bells() const { return bells_; }

  // ---- input
  void send(std::string_view bytes);
  // New window size: the emulator and the pty (SIGWINCH to the program).
  void resize(int rows, int cols);
  // What a shell does with the terminal while the program is stopped: puts
  // it back in its normal mode (canonical, echo, signals, CR LF output) and
  // writes text over the screen.
  void shell_writes(std::string_view text);

  // ---- the program
  pid_t pid() const { return child_.pid(); }
  bool running() { return child_.running(); }
  bool stopped() const;  // by a signal, as /proc says
  // Waits for the program to end, reading its output meanwhile and to the
  // last byte afterwards; the raw wait status, none on timeout.
  std::optional<int> wait_exit(milliseconds timeout = kDefaultTimeout);
  void kill(int sig) { child_.kill(sig); }

 private:
  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  kit::PtyChild child_;
  bool eof_ = false;
  int rows_, cols_;
  bool cursor_visible_ = true;
  bool alt_screen_ = false;
  int bells_ = 0;
  std::vector<Pumpable*> others_;

  friend struct VtermCallbacks;
};

class FakeTnc : public Pumpable {
 public:
  FakeTnc() = default;  // the kit's raw pty pair; our side is the master

  // The device the program opens as its serial port.
  const std::string& device() const { return pair_.device(); }

  int poll_fd() const override { return held_ ? -1 : pair_.master(); }
  bool pump() override;

  // While held, the TNC reads nothing, like one that holds its input: what
  // the program writes fills the pty until its writes find no room.
  void hold(bool on) { held_ = on; }
  // Bytes waiting in the pty's read buffer on our side (at most 4 KiB
  // however much more the pty holds).
  size_t unread() const;

  // Everything the program has written so far (and not taken).
  const std::string& received() const { return received_; }
  std::string take();  // returns received() and empties it
  bool wait_for(std::string_view bytes, milliseconds timeout = kDefaultTimeout);
  bool wait_for(const std::function<bool()>& pred, milliseconds timeout = kDefaultTimeout);

  void write(std::string_view bytes);
  // The TNC's device goes away, as an adapter pulled out: both ends of the
  // pty are closed, so the program's port hangs up and the device's name is
  // gone. Nothing is read or written any more.
  void hang_up() { pair_.hang_up(); }

 private:
  kit::PtyPair pair_;
  std::string received_;
  bool held_ = false;
};

// A wait status as text, for failure messages.
std::string describe_status(int status);

}  // namespace kestav::e2e
