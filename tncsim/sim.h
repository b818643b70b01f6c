// SPDX-License-Identifier: GPL-3.0-or-later
// The whole simulation without any I/O: the TNC, the radio link and the
// station, driven by the bytes the computer sends and by the time.
//
// The owner feeds what the computer wrote with from_host(), calls advance()
// whenever time has passed (at the latest at next_deadline()), and writes
// take_to_host() to the computer. Tests do the same with a virtual clock.
//
// The radio is modelled as two independent byte streams at the chosen speed
// (full duplex: no collisions, no retries, no packet overhead). A connect
// to the station's callsign succeeds after the time two short frames take;
// any other callsign fails after a few seconds, as an unanswered connect.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tnc/interpreter.h"
#include "tncsim/clock.h"
#include "tncsim/radio.h"
#include "tncsim/station.h"
#include "tncsim/yapp.h"

namespace tncsim {

// The TNC is the command interpreter kestav's AGW port uses too.
using tnc::normalize_call;
using tnc::Tnc;

struct SimConfig {
  long baud = 1200;      // radio speed in bit/s; 0 = unlimited
  size_t buffer = 1000;  // XOFF at this many untransmitted bytes, XON below a fifth of it
  std::string station_call = "MBOX";
  std::string mycall = "NOCALL";
  std::filesystem::path dir = ".";
  bool connected = false;  // start connected to the station, in converse mode
  yapp::Timing timing;
};

class Sim {
 public:
  enum class Stream { TncToStation, StationToTnc, Note };
  using Trace = std::function<void(Stream, std::string_view)>;

  explicit Sim(const SimConfig& cfg, Trace trace = {});

  void from_host(std::string_view bytes, Nanos now);
  void advance(Nanos now);
  std::string take_to_host();
  bool wants_host_input() const { return tnc_.wants_host_input(); }
  std::optional<Nanos> next_deadline() const;

  Tnc& tnc() { return tnc_; }
  Station& station() { return station_; }

 private:
  void trace(Stream s, std::string_view bytes) {
    if (trace_ && !bytes.empty()) trace_(s, bytes);
  }
  void drop_link(const std::string& why);

  struct PendingConnect {
    std::string call;
    Nanos due;
    bool answers;
  };

  Trace trace_;
  std::string station_call_;
  long baud_;
  Tnc tnc_;
  Station station_;
  Pacer up_, down_;  // TNC to station, station to TNC
  std::optional<PendingConnect> connect_;
  std::string to_host_;
};

}  // namespace tncsim
