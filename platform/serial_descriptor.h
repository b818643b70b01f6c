// SPDX-License-Identifier: GPL-3.0-or-later
// The serial descriptor: "COMn:speed,parity,data,stop[,option...]".
//
// The whole text is taken in upper case. Options are two-letter words: RS
// (do not raise RTS), CS n, DS n, CD n (time-outs in milliseconds for CTS,
// DSR and carrier detect; 0 or no number: not watched), LF (a sent line ends
// in CR LF), PE (parity checking), IR n, DT, FE, ME (accepted, unused here).
#pragma once

#include <string>
#include <string_view>

namespace kestav {

struct SerialSettings {
  int port = 1;       // COMn
  long speed = 300;   // bit/s
  char parity = 'E';  // N E O M S
  int data_bits = 7;
  int stop_bits = 1;
  bool raise_rts = true;  // false with RS
  int cts_timeout_ms = 1000;
  int dsr_timeout_ms = 1000;
  int cd_timeout_ms = 0;
  bool line_feed = false;     // LF
  bool parity_check = false;  // PE
  bool operator==(const SerialSettings&) const = default;
};

// Throws KError 64 (bad file name) for an empty option, a trailing comma,
// an unknown option word or a malformed field, 68 for a port other than COM1-4.
SerialSettings parse_serial_descriptor(std::string_view descriptor);

}  // namespace kestav
