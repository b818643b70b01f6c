// SPDX-License-Identifier: GPL-3.0-or-later
#include "tncsim/agw_station.h"

#include <utility>

namespace tncsim {

namespace agw = tnc::agw;

// Translates between AGW frames and the calls of a Station. Received bytes are decoded into frames
// that update the link state, and advance() then ticks the station, sends what the window allows
// and asks for Dire Wolf's count. Frames to send gather in out_ until the owner takes them. The
// link state is reset both when a caller connects and when the link ends, so no count passes from
// one caller to the next. Once failure_ is set, advance() does nothing and no deadline is given.
AgwStation::AgwStation(Station& station, Trace trace)
    : station_(station), trace_(std::move(trace)), call_(station.call()) {}

void AgwStation::start(Nanos now) {
  send(agw::register_call(0, call_));
  advance(now);
}

void AgwStation::send(const agw::Frame& f) {
  out_ += agw::encode(f);
}

std::string AgwStation::take_to_server() {
  // Leaves out_ empty, so each byte is handed over once and the owner must keep whatever it cannot
  // write yet.
  return std::exchange(out_, {});
}

void AgwStation::from_server(std::string_view bytes, Nanos now) {
  decoder_.feed(bytes);
  while (auto f = decoder_.next()) frame(*f, now);
  // Checked after the loop, so frames decoded ahead of the break still count. An earlier failure,
  // such as a refused call, keeps its text.
  if (decoder_.broken() && failure_.empty()) failure_ = "the stream from Dire Wolf lost its framing";
  advance(now);
}

void AgwStation::frame(const agw::Frame& f, Nanos now) {
  switch (f.kind) {
    case 'X':
      // An answer that cannot be read counts as a refusal.
      if (agw::registration_result(f).value_or(false)) {
        registered_ = true;
        trace(Stream::Note, call_ + " registered with Dire Wolf");
      } else {
        failure_ = "Dire Wolf did not register " + call_ + " (has another client taken it?)";
      }
      return;
    case 'Y':
      // A count with no question open is ignored, for example one that arrives after link_ended()
      // has cleared asked_.
      if (const auto n = agw::count_of(f); n && asked_) {
        asked_ = false;
        // Say 2 frames were out at the question and 3 more were sent before the answer. A count of
        // 1 then makes 1 + 3 = 4 outstanding, and the next question is due after kPoll.
        outstanding_ = *n + sent_since_ask_;
        sent_since_ask_ = 0;
        if (outstanding_ > 0)
          ask_at_ = now + kPoll;
        else
          ask_at_.reset();
      }
      return;
    default:
      break;
  }
  if (f.call_to != call_) return;  // not for the station (Dire Wolf sends none such; a guard)
  switch (f.kind) {
    case 'C':
      if (!peer_.empty()) {
        // One caller at a time, as the mailbox has one conversation.
        trace(Stream::Note, "connect from " + f.call_from + " while " + peer_ + " is on the link: sent away");
        send(agw::disconnect(0, call_, f.call_from));
        return;
      }
      peer_ = f.call_from;
      outstanding_ = sent_since_ask_ = 0;
      asked_ = false;
      ask_at_.reset();
      disconnecting_ = false;
      trace(Stream::Note, "connected from " + peer_ + " (" + std::string(agw::text_of(f)) + ")");
      station_.connected(peer_);
      break;
    case 'D':
      if (f.call_from != peer_) return;
      trace(Stream::ToStation, f.data);
      station_.receive(f.data, now);
      break;
    case 'd':
      // The end of a link to a caller that was sent away must not end the link to the present
      // peer.
      if (f.call_from != peer_) return;
      link_ended(std::string(agw::text_of(f)));
      break;
    default:
      break;  // monitored frames and the like: of no interest to the mailbox
  }
}

void AgwStation::link_ended(const std::string& why) {
  // The line end is cut off so that the note stays on one log line.
  std::string text = why;
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
  trace(Stream::Note, "link to " + peer_ + " ended" + (text.empty() ? "" : " (" + text + ")"));
  station_.disconnected();
  peer_.clear();
  disconnecting_ = false;
  asked_ = false;
  ask_at_.reset();
  outstanding_ = sent_since_ask_ = 0;
}

void AgwStation::ask_outstanding() {
  send(agw::outstanding_request(0, call_, peer_));
  // Frames sent so far went ahead of the question, so its answer covers them and sent_since_ask_
  // starts again at 0. The answer sets the next poll time.
  asked_ = true;
  sent_since_ask_ = 0;
  ask_at_.reset();
}

bool AgwStation::tx_idle() const {
  // Both places must be empty: the station's own output and the frames Dire Wolf still holds.
  return station_.tx_pending() == 0 && outstanding_ == 0;
}

void AgwStation::advance(Nanos now) {
  if (!failure_.empty()) return;
  // Ticked first, because the tick may produce output that the loop below can send in the same
  // call.
  station_.tick(now, tx_idle(), true);
  if (peer_.empty()) {
    // Takes all the pending output and drops it, so that the next caller does not receive it.
    station_.transmit(station_.tx_pending());  // nobody to send to
    return;
  }
  // After the disconnect request nothing more is sent until the link's end is reported and
  // link_ended() clears the flag.
  if (disconnecting_) return;
  bool sent = false;
  // With 5 frames outstanding there is room for 2: of 600 pending bytes, 256 and 256 go out and 88
  // wait for a lower count.
  while (station_.tx_pending() > 0 && outstanding_ < kWindow) {
    const std::string piece = station_.transmit(kPaclen);
    trace(Stream::FromStation, piece);
    send(agw::data(0, call_, peer_, piece));
    ++outstanding_;
    ++sent_since_ask_;
    sent = true;
  }
  if (!asked_ && (sent || (ask_at_ && now >= *ask_at_))) ask_outstanding();
  // Tested after the sending above, so a farewell sent just now holds the disconnect back until
  // the count is 0.
  if (station_.wants_disconnect() && tx_idle()) {
    trace(Stream::Note, "disconnect by the station");
    send(agw::disconnect(0, call_, peer_));
    disconnecting_ = true;
  }
}

std::optional<Nanos> AgwStation::next_deadline() const {
  if (!failure_.empty()) return std::nullopt;
  std::optional<Nanos> d = station_.next_deadline();
  // The poll time counts only where advance() would act on it. A deadline that nothing clears
  // would keep waking the wait loop.
  if (!peer_.empty() && !asked_ && ask_at_ && (!d || *ask_at_ < *d)) d = ask_at_;
  return d;
}

}  // namespace tncsim
