// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/yapp_sender_peer.h"

#include <algorithm>

#include "yapp/packets.h"

namespace kestav::sim {

// Plays the sending station, driven by what the program writes. heard() gathers text until TRANS
// CR, schedules SI, then hands the byte after each ACK to on_ack(), which schedules the packets
// that follow. All of it goes out through send_at(), which charges it to the one budget_ that
// silent_after sets.
YappSenderPeer::YappSenderPeer(SimPlatform& w, Options o)
    : w_(w), o_(std::move(o)), budget_(o_.silent_after) {
  w.on_write = [this](SimPlatform& p, const std::string& chunk) { heard(p, chunk); };
}

YappSenderPeer::~YappSenderPeer() {
  w_.on_write = nullptr;
}

std::string YappSenderPeer::data_stream(const std::string& data, const std::string& noise) {
  std::string out;
  for (size_t at = 0; at < data.size(); at += yapp::kBlockSize)
    out += noise + yapp::packet_dt(std::string_view(data).substr(at, yapp::kBlockSize));
  return out;
}

void YappSenderPeer::send_at(SimPlatform& w, Nanos when, const std::string& bytes) {
  // With 10 bytes of budget left, a 12-byte packet is cut to its first 10; later calls get an
  // empty part and schedule nothing.
  const std::string part = bytes.substr(0, std::min(bytes.size(), budget_));
  budget_ -= part.size();
  if (part.empty()) return;
  wire += part;
  w.tnc_sends_at(when, part);
}

void YappSenderPeer::heard(SimPlatform& w, const std::string& chunk) {
  std::string rest = chunk;
  if (!transparent) {
    command_text_ += chunk;
    // Searching the gathered text finds a TRANS split over several writes; the 6 skipped below are
    // its five letters and CR.
    const size_t trans = command_text_.find("TRANS\r");
    if (trans == std::string::npos) return;
    transparent = true;
    rest = command_text_.substr(trans + 6);
    send_at(w, w.t + o_.si_delay, yapp::packet_si());
  }
  for (const char c : rest) {
    after_trans_ += c;
    if (ack_mark_) {
      ack_mark_ = false;
      on_ack(w, c);
    } else if (c == yapp::kAck) {
      ack_mark_ = true;
    }
  }
  const size_t breaks = after_trans_.find("\x03\x03\x03");
  if (breaks != std::string::npos && after_trans_.find("conv\r", breaks + 3) != std::string::npos)
    back_in_converse = true;
}

void YappSenderPeer::on_ack(SimPlatform& w, char second) {
  switch (second) {
    case 1: {
      ++rr;
      // A repeated RR is counted, but header and data are scheduled once only.
      if (header_sent_) return;
      header_sent_ = true;
      const std::string text =
          o_.header_text ? *o_.header_text : yapp::header_text(o_.name, static_cast<int64_t>(o_.data.size()));
      const Nanos hd_at = w.t + o_.hd_delay;
      send_at(w, hd_at, std::string{yapp::kSoh, static_cast<char>(text.size() & 0xff)} + text);
      const std::string stream = data_stream(o_.data, o_.noise_before_block);
      Nanos when = hd_at + o_.dt_delay;
      if (o_.piece == 0 || stream.empty()) {
        send_at(w, when, stream);
      } else {
        for (size_t i = 0; i < stream.size(); i += o_.piece) {
          send_at(w, when, stream.substr(i, o_.piece));
          // No gap follows the last piece: 600 stream bytes in pieces of 250 take two gaps, and EF
          // is timed from there.
          if (i + o_.piece < stream.size()) when += o_.piece_gap;
        }
      }
      data_end = when;
      // EF is scheduled together with the data, without waiting for RF.
      send_at(w, when + o_.ef_delay, yapp::packet_ef());
      return;
    }
    case 2:
      ++rf;
      return;
    case 3:
      ++af;
      send_at(w, w.t + o_.et_delay, yapp::packet_et());
      return;
    case 4:
      ++at;
      return;
    default:
      return;
  }
}

}  // namespace kestav::sim
