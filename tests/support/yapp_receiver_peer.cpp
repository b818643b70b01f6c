// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/yapp_receiver_peer.h"

#include "yapp/packets.h"

namespace kestav::testing {

YappReceiverPeer::YappReceiverPeer(sim::SimPlatform& w, Options o) : w_(w), o_(std::move(o)) {
  w_.on_write = [this](sim::SimPlatform&, const std::string& chunk) {
    for (const char c : chunk) take(static_cast<uint8_t>(c));
  };
}

void YappReceiverPeer::answer(const std::string& bytes) {
  w_.tnc_sends_at(w_.t + o_.latency, bytes);
}

void YappReceiverPeer::event(Event e) {
  if (on_event) on_event(*this, e);
}

void YappReceiverPeer::take(uint8_t b) {
  const char c = static_cast<char>(b);
  switch (state_) {
    case State::Idle:
    case State::WaitHd:
      if (c == yapp::kEnq) {
        mark_ = true;
        return;
      }
      // An ENQ before it makes this SOH the end of an SI; in WaitHd an SOH without the mark starts
      // HD instead. SI is accepted in WaitHd too, so a repeated one is answered again.
      if (c == yapp::kSoh && mark_) {
        mark_ = false;
        si_at.push_back(w_.t);
        // A wrong answer is what the sender hears of an RR that went
        // astray: this side waits for HD all the same.
        if (o_.wrong_answers > 0) {
          --o_.wrong_answers;
          answer(std::string{yapp::kAck, o_.wrong_byte});
        } else {
          answer(o_.rr);
        }
        state_ = State::WaitHd;
        event(Event::Si);
        return;
      }
      if (c == yapp::kSoh && state_ == State::WaitHd) {
        state_ = State::HdLength;
        return;
      }
      (si_at.empty() ? setup : stray) += c;
      return;
    case State::HdLength:
      want_ = b;
      header_.clear();
      state_ = State::HdText;
      // A zero length leaves no text byte to wait for, so it falls through and an empty header is
      // parsed at once.
      if (want_ > 0) return;
      [[fallthrough]];
    case State::HdText:
      if (want_ > 0) {
        header_ += c;
        if (--want_ > 0) return;
      }
      {
        const yapp::Header h = yapp::parse_header(header_);
        name = h.name;
        length = h.length;
      }
      hd_at = w_.t;
      answer(yapp::packet_rf());
      state_ = length > 0 ? State::DtStart : State::WaitEf;
      event(Event::Hd);
      return;
    case State::DtStart:
      if (c == yapp::kStx) {
        if (first_dt_at < 0) first_dt_at = w_.t;
        state_ = State::DtLength;
      } else {
        stray += c;
      }
      return;
    case State::DtLength:
      want_ = yapp::dt_length(b);
      blocks.push_back(0);
      state_ = State::DtData;
      return;
    case State::DtData:
      data += c;
      ++blocks.back();
      last_data_at = w_.t;
      if (--want_ > 0) return;
      // A length of 300 sent as blocks of 256 and 44 returns to DtStart after the first and goes
      // on to WaitEf after the second.
      state_ = data.size() >= static_cast<size_t>(length) ? State::WaitEf : State::DtStart;
      event(Event::Block);
      return;
    case State::WaitEf:
    case State::WaitEt: {
      const bool ef = state_ == State::WaitEf;
      if (c == (ef ? yapp::kEtx : yapp::kEot)) {
        mark_ = true;
        return;
      }
      if (c != yapp::kSoh || !mark_) {
        stray += c;
        return;
      }
      mark_ = false;
      (ef ? ef_at : et_at).push_back(w_.t);
      int& ignore = ef ? o_.ignore_ef : o_.ignore_et;
      // An ignored packet leaves state_ alone, so a repeat from the sender is matched here again;
      // its time is kept and its event still raised.
      if (ignore > 0) {
        --ignore;
      } else {
        answer(ef ? yapp::packet_af() : o_.at);
        state_ = ef ? State::WaitEt : State::Done;
      }
      event(ef ? Event::Ef : Event::Et);
      return;
    }
    case State::Done:
      // Later bytes must not move the time of the first one.
      if (tail.empty()) tail_at = w_.t;
      tail += c;
      return;
  }
}

}  // namespace kestav::testing
