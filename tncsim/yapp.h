// SPDX-License-Identifier: GPL-3.0-or-later
// The station's side of YAPP: one sender and one receiver, each a state
// machine fed bytes and the time, writing its packets to an output queue.
//
// Packets (first byte, second byte or layout):
//   SI 5 1   RR 6 1   HD 1 L name 0 length-digits 0   RF 6 2
//   DT 2 L data (L = 0 stands for 256 bytes)   EF 3 1   AF 6 3   ET 4 1   AT 6 4
// The sender offers SI until RR comes, sends HD, waits briefly for RF, then
// every DT back to back and EF (again until AF), then ET (again until AT).
// An empty file goes out as HD and EF, with no DT. The receiver answers SI
// with RR, HD with RF, takes DTs until the announced length is reached,
// answers EF with AF and ET with AT; for an announced length of 0 it takes EF
// in place of the first DT.
//
// Resends wait for the radio: tick() is told whether everything this side
// has sent has left the link, and a resend interval only runs while it has,
// so a slow link does not fill up with repeated packets.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tncsim/clock.h"

namespace tncsim::yapp {

inline constexpr uint8_t kNul = 0, kSoh = 1, kStx = 2, kEtx = 3, kEot = 4, kEnq = 5, kAck = 6, kCan = 24;
inline constexpr size_t kBlock = 256;

// HD for a file; nullopt when name and digits do not fit the length byte.
std::optional<std::string> header_packet(std::string_view name, uint64_t length);
// The DT packets for a whole file, back to back.
std::string data_packets(std::string_view data);

struct Timing {
  Nanos first_si = 500 * kMilli;  // pause before the first SI
  Nanos resend = 2 * kSecond;     // SI, EF, ET again after this long unanswered
  Nanos rf_wait = 500 * kMilli;   // longest wait for RF before the data goes out
  Nanos give_up = 60 * kSecond;   // sender: no answer; receiver: no byte at all
};

class Sender {
 public:
  enum class State { Starting, AwaitRR, AwaitRF, AwaitAF, AwaitAT, Done, Failed };

  Sender(std::string name, std::string data, Timing timing, Nanos now);

  void receive(std::string_view bytes, Nanos now);
  // tx_idle: everything sent so far has left the link.
  void tick(Nanos now, bool tx_idle);
  std::optional<Nanos> next_deadline() const;
  std::string take_output() { return out_.take_all(); }

  State state() const { return state_; }
  bool finished() const { return state_ == State::Done || state_ == State::Failed; }
  const std::string& failure() const { return failure_; }
  const std::string& name() const { return name_; }
  size_t size() const { return data_.size(); }

 private:
  void send_si(Nanos now);
  void send_data(Nanos now);
  void fail(std::string why);

  std::string name_, data_;
  Timing t_;
  State state_ = State::Starting;
  ByteQueue out_;
  bool ack_ = false;      // an ACK has been seen; the next byte completes a packet
  Nanos due_ = 0;         // next send or resend
  Nanos give_up_at_ = 0;  // pushed back whenever the other side answers
  std::string failure_;
};

class Receiver {
 public:
  enum class State {
    AwaitSI,
    AwaitHD,
    HeaderLength,
    HeaderText,
    BlockStart,
    BlockLength,
    BlockData,
    AwaitEF,
    AwaitET,
    Done,
    Failed
  };

  Receiver(Timing timing, Nanos now, size_t max_size = size_t{64} << 20);

  void receive(std::string_view bytes, Nanos now);
  void tick(Nanos now);
  std::optional<Nanos> next_deadline() const;
  std::string take_output() { return out_.take_all(); }

  State state() const { return state_; }
  bool started() const { return state_ != State::AwaitSI; }
  bool finished() const { return state_ == State::Done || state_ == State::Failed; }
  const std::string& failure() const { return failure_; }
  // From HD: the name as sent and the announced length.
  const std::string& name() const { return name_; }
  int64_t length() const { return length_; }
  const std::string& data() const { return data_; }

 private:
  void byte(uint8_t b);
  void parse_header();
  void block_done();
  void fail(std::string why);

  Timing t_;
  size_t max_size_;
  State state_ = State::AwaitSI;
  ByteQueue out_;
  bool mark_ = false;      // first byte of a two-byte packet seen
  bool etx_mark_ = false;  // ETX seen while waiting for ET (a repeated EF)
  bool ef_first_ = false;  // announced length 0: EF may stand for the first DT
  size_t header_len_ = 0;
  std::string header_;
  size_t block_len_ = 0, block_got_ = 0;
  std::string name_;
  int64_t length_ = 0;
  std::string data_;
  Nanos last_byte_ = 0;
  std::string failure_;
};

// The length text of HD read as a number: leading blanks skipped, digits up
// to the first other character, 0 when there are none; clamped to int32.
int64_t parse_length(std::string_view text);

}  // namespace tncsim::yapp
