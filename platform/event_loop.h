// SPDX-License-Identifier: GPL-3.0-or-later
// The event loop, and the rule the whole program stands on: handlers run
// from inside any wait.
//
// The program has one flow of control. Between two steps of it --
// boundary() -- pending function-key presses run their handlers and, while
// the receive event is on, waiting serial bytes go to the receive handler.
// Every wait runs through wait(), which draws the screen, blocks in the
// platform until a key or a serial byte may be there or the deadline falls
// due, and then passes a boundary; so does every delay (DosClock::delay()),
// every wait for the port (SerialChannel) and every wait for a key. A
// handler may therefore run at any wait of whatever code is running, and
// that code must expect the state the handlers change (the flow-control
// pause, the screen) to have changed across it. A handler does not run
// again from inside itself: a press of its key while it runs waits, and the
// receive handler is not called from a wait inside it. Loops that find
// neither a byte nor a key call wait() instead of spinning.
//
// Keys and serial bytes are taken from the platform in batches: the driver
// is consulted after every wait and every kPollEvery-th query otherwise, so
// that tight per-byte loops do not make a system call per byte. The screen
// is drawn at every wait, at most every 40 ms while the program is busy
// between waits, and less often while received text keeps ending the waits.
//
// Ending: the break key and termination signals throw BreakOrSignal from any
// boundary or wait; every owner of a resource releases it as the exception
// passes.
#pragma once

#include <array>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/keys.h"
#include "platform/platform.h"
#include "platform/screen.h"

namespace kestav {

class SerialChannel;

// Thrown to end the program from anywhere: the break key or a signal.
struct BreakOrSignal {
  int signal = 0;  // 0 for the break key
};

class EventLoop {
 public:
  // Queries between looks at the driver.
  static constexpr unsigned kPollEvery = 256;

  // The serial channel is the one whose receive event the loop runs and
  // whose port its waits watch.
  EventLoop(Platform& p, Screen& screen, SerialChannel& serial);

  // ---- keyboard
  bool key_waiting();
  std::string read_key();  // "" when none is waiting
  std::string wait_key();  // waits for one key (an extended key is one)
  // The same until the deadline; nothing when none came by then.
  std::optional<std::string> wait_key_until(std::optional<Nanos> deadline);
  void beep();

  // From hold_keys() to release_keys() every key pressed, function keys
  // included, is held in the order pressed; the break key and the signals
  // end the program at once as ever. Released, the keys act in that order:
  // a function key whose event is on once the keys pressed before it have
  // been read and the handler before it has ended, and no key before the
  // handler of the function key pressed before it has started.
  void hold_keys();
  void release_keys();

  // ---- function-key events, index 0..11 for F1..F12
  void bind_fkey(int index, std::function<void()> handler);
  void fkey_on(int index);
  void fkey_off(int index);  // discards a press not yet handled

  // ---- the receive event: the handler runs at a boundary while it is on
  // and serial bytes wait
  void set_receive_handler(std::function<void()> handler);
  void receive_event(bool on);
  bool receive_event_on() const { return receive_on_; }

  // ---- flow
  void boundary();
  // A boundary that first looks at the keyboard whatever the batching says.
  void boundary_now();
  void wait(std::optional<Nanos> deadline = std::nullopt);
  void present();  // draw the screen now

  // ---- waits of the serial channel
  // wait() for room on the port, or until the deadline: the screen is
  // drawn at most every 40 ms, so that a port that takes output in small
  // steps does not redraw the terminal at each one, and at the latest 40 ms
  // after it was last drawn.
  void wait_for_port(std::optional<Nanos> deadline = std::nullopt);
  // The platform's wait on a port being closed: the screen drawn, the
  // break key and the signals heard, no handlers run.
  void wait_without_handlers(SerialDevice* port, Nanos deadline);

 private:
  void pump_keys(bool force);
  void take_key(std::string&& k);  // to its function-key event, or to the keys read
  void pass_held_keys();
  void wait_drawn(std::optional<Nanos> deadline, bool draw);
  void check_end();
  Nanos now();

  Platform& p_;
  Screen& screen_;
  SerialChannel& serial_;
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
  bool receive_on_ = false;
  bool in_receive_handler_ = false;
  unsigned key_polls_ = 0;
  unsigned present_checks_ = 0;
  Nanos last_present_ = 0;
  bool text_arriving_ = false;  // the last wait ended with received bytes
};

}  // namespace kestav
