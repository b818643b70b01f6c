// SPDX-License-Identifier: GPL-3.0-or-later
// The serial channel (channel 1): the port to the TNC, its output buffered
// and paced by the line.
//
// Output. Bytes sent are buffered by the serial device, which hands them to
// its driver as fast as the driver takes them and never blocks. Where the
// program has to wait for the port -- flush(), send() over kSendLimit -- it
// waits in the event loop like everywhere else (platform/event_loop.h), so a
// port that stops taking bytes holds up nothing but that caller: the screen
// is drawn, keys and received bytes keep coming in, events run, and the
// break key and the signals end the program. A caller that can be stopped
// (CTRL-B in a posting or a transfer) passes its stop check to flush().
// close() waits in the platform's wait too, with the screen drawn and the
// break key and signals heard, but runs no handlers.
//
// Pacing by the line. Every byte sent is counted against a model of the
// line at the port's speed (platform/line_budget.h). A sender that must
// not run ahead of the line -- posting, where the TNC's XOFF has to stop
// the text within a few bytes -- asks line_room() before each byte and,
// when there is none, waits in wait_line(): the one wait with the moment
// the line will have room as its deadline.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/line_budget.h"
#include "platform/platform.h"

namespace kestav {

class EventLoop;

// Asked while a caller waits for the port; true: give up.
using StopCheck = std::function<bool()>;

class SerialChannel {
 public:
  // Unsent output beyond this makes send() wait for the port.
  static constexpr size_t kSendLimit = size_t{64} << 10;
  // close() gives up on a port that has taken nothing for this long.
  static constexpr Nanos kCloseStall = 2 * kSecond;

  // The loop is the one every wait for the port goes through.
  SerialChannel(Platform& p, EventLoop& loop);
  ~SerialChannel();

  void open(std::string_view descriptor);  // errors 64, 68, 55
  // Turns the receive event off and waits while the port still takes
  // buffered output (giving up after kCloseStall without progress, the rest
  // dropped), then closes it.
  void close();
  bool is_open() const { return dev_ != nullptr; }
  size_t waiting();  // error 52 when closed
  uint8_t read_byte();
  std::string read(size_t n);
  // Up to n bytes into out, as read(n) takes them; how many.
  size_t read(char* out, size_t n);
  // What a send does when the port stops taking bytes: wait for it, or give
  // up as close() does (the last words of the run).
  enum class OnStall { Wait, GiveUp };
  // Buffers the bytes for the port; when more than kSendLimit is unsent,
  // waits until the port has taken half of it. With OnStall::GiveUp a port
  // that takes nothing for kCloseStall meanwhile has the unsent output
  // dropped, and the send returns false.
  bool send(std::string_view bytes, OnStall on_stall = OnStall::Wait);
  // CR, or CR LF with the LF option.
  bool send_line(std::string_view text, OnStall on_stall = OnStall::Wait);
  // Told of every line send_line() sends, once it is buffered.
  void on_line_sent(std::function<void(std::string_view)> observer) { line_sent_ = std::move(observer); }
  // Waits until the driver has taken everything sent, then takes in what
  // the driver has received; a sender that looks at the receive queue
  // between batches sees flow-control bytes promptly. While it waits, stop
  // is asked after every look at the port: when it says stop, the unsent
  // output is dropped and flush() returns false.
  bool flush(const StopCheck& stop = {});
  // Whether the device of the port last opened is there (again).
  bool device_present();
  // Whether the port last opened can be known again once it went away.
  bool device_watchable();
  // Whether the open port's device has failed for good (it went away, it
  // hung up), so that its error 57 is the port's and not a disk's.
  bool lost() const { return dev_ && dev_->lost(); }
  // Bytes the line can take now with the program at most LineBudget::kFifo
  // bytes ahead of what it has carried at the port's speed and, where the
  // driver tells its queue, with at most kFifo bytes in that queue; 0 while
  // output the driver has not taken waits.
  size_t line_room();
  // Waits once, in the one wait, until the line has room for
  // LineBudget::kRefill bytes (or the port takes the output that waits), a
  // key or a byte arrives or a signal comes; draws the screen at most every
  // 40 ms meanwhile.
  void wait_line();

  // The open port (nullptr when closed), which the event loop's waits watch.
  SerialDevice* device() { return dev_.get(); }

 private:
  Nanos now();

  Platform& p_;
  EventLoop& loop_;
  std::unique_ptr<SerialDevice> dev_;
  SerialSettings settings_;
  LineBudget line_;  // the open port's line
  std::function<void(std::string_view)> line_sent_;
  unsigned polls_ = 0;
};

}  // namespace kestav
