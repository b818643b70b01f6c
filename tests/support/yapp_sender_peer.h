// SPDX-License-Identifier: GPL-3.0-or-later
// A remote station that sends one file with YAPP, as the program sees it
// through a TNC: an on_write rule for the test platform.
//
// The peer reads what the program writes. Until the program has written
// "TRANS" CR it is the TNC's command interpreter and answers nothing; from
// then on the link is transparent and the peer is the remote sender:
//
//   si_delay after TRANS       SI
//   RR (ACK 1)                 hd_delay later HD, dt_delay after it every DT
//                              (noise before each), ef_delay after the last
//                              data byte EF
//   AF (ACK 3)                 et_delay later ET
//   AT (ACK 4)                 done
//
// The byte stream may be cut (silent_after: the peer says nothing more
// after that many bytes) and spread out (piece bytes every piece_gap) to
// reach every step of a receiver. The peer also notices the receiver
// taking the TNC back: three bytes 3, then "conv" CR.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "support/sim_platform.h"

namespace kestav::sim {

class YappSenderPeer {
 public:
  struct Options {
    std::string name = "NOTE.TXT";
    std::string data;
    // The header text to send instead of name, NUL, digits, NUL.
    std::optional<std::string> header_text;
    Nanos si_delay = SimPlatform::sec(1);
    Nanos hd_delay = SimPlatform::sec(0.1);
    Nanos dt_delay = SimPlatform::sec(2);
    Nanos ef_delay = SimPlatform::sec(4);
    Nanos et_delay = SimPlatform::sec(0.1);
    std::string noise_before_block;  // sent before every DT
    size_t piece = 0;                // 0: the data stream arrives at once
    Nanos piece_gap = 0;
    size_t silent_after = std::string::npos;
  };

  // Installs the peer as w's on_write rule, and takes it out again.
  YappSenderPeer(SimPlatform& w, Options o);
  ~YappSenderPeer();
  YappSenderPeer(const YappSenderPeer&) = delete;
  YappSenderPeer& operator=(const YappSenderPeer&) = delete;

  // What the peer has heard from the receiver.
  int rr = 0, rf = 0, af = 0, at = 0;
  bool transparent = false;
  bool back_in_converse = false;  // three 3s, then "conv" CR, after TRANS
  // Every byte the peer has put on the wire, in order.
  std::string wire;
  // When the last byte of the data stream arrives.
  Nanos data_end = 0;

  // The data stream of a file: DT packets of 256 bytes and a last one.
  static std::string data_stream(const std::string& data, const std::string& noise = "");

 private:
  void heard(SimPlatform& w, const std::string& chunk);
  void on_ack(SimPlatform& w, char second);
  void send_at(SimPlatform& w, Nanos when, const std::string& bytes);

  SimPlatform& w_;
  Options o_;
  std::string command_text_;  // what the TNC's command interpreter got
  std::string after_trans_;   // everything written after TRANS
  bool ack_mark_ = false;
  bool header_sent_ = false;
  size_t budget_;
};

}  // namespace kestav::sim
