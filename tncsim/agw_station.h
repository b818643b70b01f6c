// SPDX-License-Identifier: GPL-3.0-or-later
// The mailbox station as an AGW client of Dire Wolf: the same Station, its
// link an AX.25 connection that Dire Wolf carries. No I/O: the owner feeds
// the bytes that came from Dire Wolf with from_server(), calls advance()
// whenever time has passed (at the latest at next_deadline()) and writes
// take_to_server() to the connection.
//
// start() registers the station's call ('X'); the answer is checked, and a
// refusal ends the client (failed()). A station that connects to that call
// ('C') is greeted; a second one while the first is on the link is sent
// away ('d'). Its data ('D') is the station's input; the station's output
// goes out in 'D' frames of at most kPaclen bytes (Dire Wolf cuts longer ones
// into segments that most stations cannot put together again). A 'd' frame
// ends the link, whether the far end or Dire Wolf (its retries used up)
// ended it.
//
// Pacing: Dire Wolf queues whatever it is given. The station gives it at
// most kWindow frames that the far end has not acknowledged, asking how many
// are left ('Y') after each batch and every kPoll while frames are out; so
// its text leaves at the radio's pace, and "everything sent has crossed the
// link" (which the station's YAPP resends and its sign-off wait for) is
// Dire Wolf's own count reaching 0.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tnc/agw_frame.h"
#include "tncsim/clock.h"
#include "tncsim/station.h"

namespace tncsim {

class AgwStation {
 public:
  static constexpr size_t kPaclen = 256;
  static constexpr uint32_t kWindow = 7;
  static constexpr Nanos kPoll = 200 * kMilli;

  enum class Stream { ToStation, FromStation, Note };
  using Trace = std::function<void(Stream, std::string_view)>;

  AgwStation(Station& station, Trace trace = {});

  void start(Nanos now);
  void from_server(std::string_view bytes, Nanos now);
  void advance(Nanos now);
  std::string take_to_server();
  std::optional<Nanos> next_deadline() const;

  bool registered() const { return registered_; }
  bool connected() const { return !peer_.empty(); }
  const std::string& peer() const { return peer_; }
  // Why the client cannot go on (the call refused, the stream unreadable);
  // empty while it can.
  const std::string& failure() const { return failure_; }

 private:
  void frame(const tnc::agw::Frame& f, Nanos now);
  void link_ended(const std::string& why);
  void send(const tnc::agw::Frame& f);
  void ask_outstanding();
  bool tx_idle() const;
  void trace(Stream s, std::string_view text) {
    if (trace_ && !text.empty()) trace_(s, text);
  }

  Station& station_;
  Trace trace_;
  std::string call_;
  tnc::agw::Decoder decoder_;
  std::string out_;
  bool registered_ = false;
  std::string failure_;

  std::string peer_;
  bool disconnecting_ = false;
  uint32_t outstanding_ = 0;     // frames Dire Wolf holds for the link: as last told, and those sent since
  uint32_t sent_since_ask_ = 0;  // frames sent after the unanswered 'Y', which its answer does not count
  bool asked_ = false;           // a 'Y' is unanswered
  std::optional<Nanos> ask_at_;  // when to ask again
};

}  // namespace tncsim
