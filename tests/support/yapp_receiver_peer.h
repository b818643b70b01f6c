// SPDX-License-Identifier: GPL-3.0-or-later
// A scripted far end for a program that sends a file with YAPP: the TNC in
// transparent mode and the receiving station behind it, on the test
// platform's serial peer rule.
//
// It reads every byte the program writes and answers as a receiver would:
// RR to SI, RF to HD, AF to EF, AT to ET, each after a latency. It takes
// the file apart as it goes (name, length, data, the size of every DT) and
// keeps apart what belongs to no packet. Options make it answer wrongly or
// not at all; hooks let a test act at chosen moments.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/sim_platform.h"

namespace kestav::testing {

class YappReceiverPeer {
 public:
  enum class Event { Si, Hd, Block, Ef, Et };

  struct Options {
    Nanos latency = sim::SimPlatform::sec(0.5);
    // The first wrong_answers SI are answered with ACK and wrong_byte.
    int wrong_answers = 0;
    char wrong_byte = 2;
    // Sent in place of RR (e.g. noise in front of it, or RR twice).
    std::string rr = std::string("\x06\x01", 2);
    int ignore_ef = 0;  // this many EF get no answer
    int ignore_et = 0;
    std::string at = std::string("\x06\x04", 2);
  };

  YappReceiverPeer(sim::SimPlatform& w, Options o);
  explicit YappReceiverPeer(sim::SimPlatform& w) : YappReceiverPeer(w, Options{}) {}

  // Runs after the peer has taken a packet in (and scheduled its answer).
  std::function<void(YappReceiverPeer&, Event)> on_event;

  // What came in.
  std::string setup;  // before the first SI
  std::string name;
  int32_t length = -1;
  std::string data;
  std::vector<size_t> blocks;  // data bytes of each DT
  std::string stray;           // between packets, belonging to none
  std::string tail;            // after the ET that was answered
  std::vector<Nanos> si_at, ef_at, et_at;
  Nanos hd_at = -1, first_dt_at = -1, last_data_at = -1, tail_at = -1;
  bool complete() const { return state_ == State::Done; }

 private:
  enum class State { Idle, WaitHd, HdLength, HdText, DtStart, DtLength, DtData, WaitEf, WaitEt, Done };

  void take(uint8_t b);
  void answer(const std::string& bytes);
  void event(Event e);

  sim::SimPlatform& w_;
  Options o_;
  State state_ = State::Idle;
  bool mark_ = false;  // first byte of a two-byte packet seen
  size_t want_ = 0;    // bytes still expected in the header text or the block
  std::string header_;
};

}  // namespace kestav::testing
