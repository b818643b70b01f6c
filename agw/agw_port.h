// SPDX-License-Identifier: GPL-3.0-or-later
// The agw: port: kestav's serial port whose far side is a TNC command
// interpreter that kestav carries itself (tnc/interpreter.h), speaking AGW
// to Dire Wolf over a network connection. kestav's side sees bytes exactly
// as from a serial TNC: prompts, answers, link messages, the far station's
// text; what kestav writes goes to the interpreter.
//
// Principles of operation. The port owns the connection (a NetSerial of the
// platform, or a test's double) and never blocks but while it opens: it
// asks Dire Wolf for its version ('R') and waits for the answer, which
// shows that Dire Wolf serves this client (it serves 3 at most, and keeps a
// fourth connected but unanswered), and turns monitoring on with 'm'.
// Monitoring stays on while no link is up, whatever MONITOR says (MONITOR
// OFF only hides what is heard; MHEARD still lists it), and is off while a
// link is up, when a TNC shows nothing heard and Dire Wolf would echo every
// frame of the link. 'm' toggles, and every client starts with it off, so
// the port sends one exactly when the state it keeps has to change.
// fill() reads what Dire Wolf sent, decodes its frames (tnc/agw_frame.h)
// and hands them to the interpreter; write() hands kestav's bytes to the
// interpreter; both then carry out what the interpreter asks for (MYCALL
// registered with 'X', connects with 'C' or 'v', 'd' to disconnect) and
// send the text it has released as 'D' frames of at most PACLEN bytes.
//
// Flow by the link. Dire Wolf takes 'D' frames faster than the radio sends
// them, and would queue a whole POST. The port sends frames while Dire
// Wolf holds fewer than twice MAXFRAME of them unacknowledged (asked with
// 'Y' after each burst and every kPoll while any are out) and keeps the
// rest in the interpreter, which sends XOFF toward kestav while the link is
// that full and XON when it drains.
//
// Time. The interpreter's guard times and the 'Y' poll are the port's own
// deadlines (next_deadline()): the one wait ends then, and the next fill()
// does what fell due. With nothing outstanding there is no deadline: an
// idle port costs no wake-ups.
//
// Faults. The connection's own errors are the platform's (68 cannot
// connect, 57 lost, with the words of an agw: port); no answer to 'R' in
// time is 68 with the reason and the fix; a frame whose length cannot be
// Dire Wolf's (the stream has lost its framing) is 57. Frames of kinds the
// port does not use are skipped.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/net_address.h"
#include "platform/platform.h"
#include "platform/port_kinds.h"
#include "platform/receive_queue.h"
#include "tnc/agw_frame.h"
#include "tnc/interpreter.h"

namespace kestav {

struct AgwPortOptions {
  std::string described;  // "COM1 = agw:localhost:8000, from KESTAV_COM1"
  NetAddress address;
  int answer_timeout_ms = 5000;
  uint8_t radio_port = 0;  // Dire Wolf's channel
};

class AgwPort : public SerialDevice {
 public:
  // Sends the opening frames and waits (await_input, up to the answer
  // time-out) for Dire Wolf's answer. Throws KError 68.
  AgwPort(std::unique_ptr<SerialDevice> link, Clock& clock, const std::function<bool(Nanos)>& await_input,
          AgwPortOptions options);

  size_t queued() const override { return rx_.size(); }
  size_t fill() override;
  size_t read(uint8_t* buf, size_t n) override { return rx_.read(buf, n); }
  void write(const uint8_t* data, size_t n) override;
  size_t push() override { return link_->push(); }
  size_t unsent() const override { return link_->unsent(); }
  void discard_output() override { link_->discard_output(); }
  int fd() const override { return link_->fd(); }
  bool lost() const override { return link_->lost() || !failure_.empty(); }
  std::optional<Nanos> hold_reads_until() const override { return link_->hold_reads_until(); }
  std::optional<Nanos> next_deadline() const override;

  const tnc::Tnc& interpreter() const { return tnc_; }
  // Frames Dire Wolf holds for the link, as the port counts them.
  uint32_t outstanding() const { return outstanding_; }

  static constexpr Nanos kPoll = 100'000'000;

 private:
  void take_frames(Nanos now);
  void on_frame(const tnc::agw::Frame& f, Nanos now);
  void carry_out(const tnc::Tnc::LinkRequest& r);
  // Everything the interpreter has to do now: requests, data, the poll,
  // flow control, and its output into the receive queue.
  void service(Nanos now);
  void send_data(Nanos now);
  void ask_outstanding();
  void send(const tnc::agw::Frame& f);
  // Dire Wolf's monitoring to on or off, with an 'm' only when it changes.
  void monitor(bool on);
  uint32_t limit() const;
  [[noreturn]] void fail(const std::string& reason);

  std::unique_ptr<SerialDevice> link_;
  Clock& clock_;
  AgwPortOptions options_;
  tnc::Tnc tnc_;
  tnc::agw::Decoder decoder_;
  ReceiveQueue rx_;
  std::string failure_;
  bool answered_ = false;    // Dire Wolf answered 'R'
  bool monitoring_ = false;  // as Dire Wolf has it for this client: the 'm' sent so far

  // Frames sent and not yet acknowledged, as Dire Wolf last counted them
  // plus those sent since that question.
  uint32_t outstanding_ = 0;
  uint64_t sent_ = 0;          // 'D' frames sent in all
  uint64_t sent_at_ask_ = 0;   // ... when the 'Y' in flight was sent
  bool asking_ = false;        // a 'Y' is in flight
  std::optional<Nanos> poll_;  // the next 'Y' while frames are out
};

// The port kind for agw: names (PosixPlatform::add_port_kind).
PortWrapper agw_port_kind();

}  // namespace kestav
