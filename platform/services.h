// The services every part of the program uses: screen, keyboard with its
// function-key events, the serial channel with its receive event, disk files,
// clock and delays, the shell.
//
// Flow and events. The program has one flow of control. Between two steps
// of it -- boundary() -- pending function-key presses run their handlers and,
// while the receive event is on, waiting serial bytes go to the receive
// handler. Every wait runs through wait(), which draws the screen, blocks
// in the platform until a key or a serial byte may be there or the deadline
// falls due, and then passes a boundary. Loops that find neither a byte nor
// a key call wait() instead of spinning.
//
// Keys and serial bytes are taken from the platform in batches: the driver
// is consulted after every wait and every 256th query otherwise, so that
// tight per-byte loops do not make a system call per byte.
//
// Output. Bytes sent are buffered by the serial device, which hands them to
// its driver as fast as the driver takes them and never blocks. Where the
// program has to wait for the port -- serial_flush(), serial_send() over
// kSendLimit -- it waits in wait() like everywhere else, so a port that
// stops taking bytes holds up nothing but that caller: the screen is drawn,
// keys and received bytes keep coming in, events run, and the break key and
// the signals end the program. A caller that can be stopped (CTRL-B in a
// posting or a transfer) passes its stop check to serial_flush().
// close_serial() waits in the platform's wait too, with the screen drawn
// and the break key and signals heard, but runs no handlers.
//
// Pacing by the line. Every byte sent is counted against a model of the
// line at the port's speed (platform/line_budget.h). A sender that must
// not run ahead of the line -- posting, where the TNC's XOFF has to stop
// the text within a few bytes -- asks serial_line_room() before each byte
// and, when there is none, waits in serial_wait_line(): the one wait with
// the moment the line will have room as its deadline.
//
// Ending: the break key and termination signals throw BreakOrSignal from any
// boundary or wait; every owner of a resource releases it as the exception
// passes.
#pragma once

#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/code_page.h"
#include "platform/files.h"
#include "platform/keys.h"
#include "platform/line_budget.h"
#include "platform/platform.h"
#include "platform/screen.h"

namespace kestav {

// Thrown to end the program from anywhere: the break key or a signal.
struct BreakOrSignal {
  int signal = 0;  // 0 for the break key
};

// Asked while a caller waits for the port; true: give up.
using StopCheck = std::function<bool()>;

class Services {
 public:
  // Unsent output beyond this makes serial_send() wait for the port.
  static constexpr size_t kSendLimit = size_t{64} << 10;
  // close_serial() gives up on a port that has taken nothing for this long.
  static constexpr Nanos kCloseStall = 2 * kSecond;

  explicit Services(Platform& p);
  ~Services();

  Platform& platform() { return p_; }
  Screen screen;
  Files files;

  // ---- keyboard
  bool key_waiting();
  std::string read_key();  // "" when none is waiting
  std::string wait_key();  // waits for one key (an extended key is one)
  // The same until the deadline; nothing when none came by then.
  std::optional<std::string> wait_key_until(std::optional<Nanos> deadline);

  // From hold_keys() to release_keys() every key pressed, function keys
  // included, is held in the order pressed; the break key and the signals
  // end the program at once as ever. Released, the keys act in that order:
  // a function key whose event is on once the keys pressed before it have
  // been read and the handler before it has ended, and no key before the
  // handler of the function key pressed before it has started.
  void hold_keys();
  void release_keys();

  // Function-key events, index 0..11 for F1..F12.
  void bind_fkey(int index, std::function<void()> handler);
  void fkey_on(int index);
  void fkey_off(int index);  // discards a press not yet handled

  // ---- serial channel (channel 1)
  void open_serial(std::string_view descriptor);  // errors 64, 68, 55
  // Waits while the port still takes buffered output (giving up after
  // kCloseStall without progress, the rest dropped), then closes it.
  void close_serial();
  bool serial_open() const { return serial_ != nullptr; }
  size_t serial_waiting();  // error 52 when closed
  uint8_t serial_read_byte();
  std::string serial_read(size_t n);
  // What a send does when the port stops taking bytes: wait for it, or give
  // up as close_serial() does (the last words of the run).
  enum class OnStall { Wait, GiveUp };
  // Buffers the bytes for the port; when more than kSendLimit is unsent,
  // waits until the port has taken half of it. With OnStall::GiveUp a port
  // that takes nothing for kCloseStall meanwhile has the unsent output
  // dropped, and the send returns false.
  bool serial_send(std::string_view bytes, OnStall on_stall = OnStall::Wait);
  // CR, or CR LF with the LF option.
  bool serial_send_line(std::string_view text, OnStall on_stall = OnStall::Wait);
  // Told of every line serial_send_line() sends, once it is buffered.
  void on_line_sent(std::function<void(std::string_view)> observer) { line_sent_ = std::move(observer); }
  // Waits until the driver has taken everything sent, then takes in what
  // the driver has received; a sender that looks at the receive queue
  // between batches sees flow-control bytes promptly. While it waits, stop
  // is asked after every look at the port: when it says stop, the unsent
  // output is dropped and serial_flush() returns false.
  bool serial_flush(const StopCheck& stop = {});
  // Whether the device of the port last opened is there (again).
  bool serial_present();
  // Whether the port last opened can be known again once it went away.
  bool serial_watchable();
  // Whether the open port's device has failed for good (it went away, it
  // hung up), so that its error 57 is the port's and not a disk's.
  bool serial_lost() const { return serial_ && serial_->lost(); }
  // Bytes the line can take now with the program at most LineBudget::kFifo
  // bytes ahead of what it has carried at the port's speed and, where the
  // driver tells its queue, with at most kFifo bytes in that queue; 0 while
  // output the driver has not taken waits.
  size_t serial_line_room();
  // Waits once, in the one wait, until the line has room for
  // LineBudget::kRefill bytes (or the port takes the output that waits), a
  // key or a byte arrives or a signal comes; draws the screen at most every
  // 40 ms meanwhile.
  void serial_wait_line();
  void set_receive_handler(std::function<void()> handler);
  void receive_event(bool on);
  bool receive_event_on() const { return receive_on_; }

  // ---- clock
  std::string date();          // "MM-DD-YYYY"
  std::string time();          // "HH:MM:SS", rounded to the nearest second
  Nanos now();                 // monotonic
  void delay(double seconds);  // whole ticks of 1/18.2065 s; events run meanwhile

  void beep();

  // ---- flow
  void boundary();
  // A boundary that first looks at the keyboard whatever the batching says.
  void boundary_now();
  void wait(std::optional<Nanos> deadline = std::nullopt);
  void present();    // draw the screen now
  void close_all();  // every disk channel and the serial channel

 private:
  void pump_keys(bool force);
  void take_key(std::string&& k);  // to its function-key event, or to the keys read
  void pass_held_keys();
  // wait() for room on the port, or until the deadline: the screen is
  // drawn at most every 40 ms, so that a port that takes output in small
  // steps does not redraw the terminal at each one, and at the latest 40 ms
  // after it was last drawn.
  void wait_for_port(std::optional<Nanos> deadline = std::nullopt);
  void wait_drawn(std::optional<Nanos> deadline, bool draw);
  void check_end();

  Platform& p_;
  std::unique_ptr<SerialDevice> serial_;
  SerialSettings serial_settings_;
  LineBudget line_;  // the open port's line
  std::deque<std::string> keys_;
  std::deque<std::string> held_;  // pressed while held, or behind those
  bool holding_ = false;
  std::vector<std::string> scratch_;
  struct FKey {
    std::function<void()> handler;
    bool on = false;
    bool pending = false;
    bool running = false;
  };
  std::array<FKey, 12> fkeys_;
  std::function<void()> receive_handler_;
  std::function<void(std::string_view)> line_sent_;
  bool receive_on_ = false;
  bool in_receive_handler_ = false;
  unsigned key_polls_ = 0;
  unsigned serial_polls_ = 0;
  unsigned present_checks_ = 0;
  Nanos last_present_ = 0;
  bool text_arriving_ = false;  // the last wait ended with received bytes
};

}  // namespace kestav
