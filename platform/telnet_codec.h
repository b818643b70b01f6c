// SPDX-License-Identifier: GPL-3.0-or-later
// Telnet as a serial line (RFC 854, RFC 856 binary transmission, RFC 2217
// COM port control), the client's side, with no I/O: bytes in, bytes out.
//
// Byte 255 (IAC) starts a command; as data it is sent twice. Everything
// else is data, in both directions, once BINARY is agreed both ways (the
// client asks for it at the start; before that a serial server passes bytes
// through unchanged anyway).
//
// Options are negotiated by the Q method of RFC 1143 without its queue
// bits: each side of each option is No, Yes, WantNo or WantYes, a request is
// answered only when it changes the state, so two programs can never
// answer each other for ever. The client will do BINARY, SUPPRESS-GO-AHEAD
// and COM-PORT-OPTION and asks the server to do BINARY and
// SUPPRESS-GO-AHEAD; it refuses everything else (ECHO among them: the TNC
// echoes, the server must not).
//
// TelnetDecoder reads what the server sends: it hands back the data, answers
// negotiation, and drops sub-negotiations (the server's acknowledgements of
// the COM port settings and its line and modem state notifications) and the
// other commands (NOP, GA, DM, BRK...). A sub-negotiation that runs past
// kMaxSubNegotiation bytes without its IAC SE is taken as ended there, and
// what follows is data: a server that never ends one loses the program at
// most that much, not the rest of the session.
//
// TelnetOutput holds what goes to the server, escaped, until the socket
// takes it; it knows where in a command the sent part ends, so that
// dropping the unsent data never leaves half a command on the wire.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/serial_descriptor.h"

namespace kestav::telnet {

inline constexpr uint8_t kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250, kSe = 240;
inline constexpr uint8_t kBinary = 0, kEcho = 1, kSuppressGoAhead = 3, kComPort = 44;

// RFC 2217 client-to-server command codes; the server answers each with
// the code plus 100 and the value it put into effect.
inline constexpr uint8_t kSetBaudrate = 1, kSetDatasize = 2, kSetParity = 3, kSetStopsize = 4,
                         kSetControl = 5;
inline constexpr uint8_t kControlNoFlow = 1, kControlDtrOn = 8, kControlRtsOn = 11, kControlRtsOff = 12;

// The client's opening requests: WILL COM-PORT-OPTION, WILL BINARY, DO BINARY.
void append_opening(std::vector<uint8_t>& out);

// The COM port commands for the line settings, in the order RFC 2217
// recommends: speed, data bits, parity, stop bits, then no flow control
// (XON and XOFF must reach the program), DTR on, RTS on (off with RS).
void append_com_port_settings(const SerialSettings& s, std::vector<uint8_t>& out);

// Appends data with every IAC doubled.
void append_escaped(const uint8_t* data, size_t n, std::vector<uint8_t>& out);

class TelnetDecoder {
 public:
  enum class Q : uint8_t { No, Yes, WantNo, WantYes };
  // The longest sub-negotiation taken as one (the COM port answers and
  // notifications are a few bytes, a server's signature a line of text).
  static constexpr size_t kMaxSubNegotiation = 256;

  // Records the requests of append_opening() as made.
  TelnetDecoder();

  // Takes n bytes received from the server at buf, writes the data among
  // them back over buf (never past what was read) and returns its length.
  // Answers to the server are appended to `answers`. A command split across
  // two calls is carried over.
  size_t decode(uint8_t* buf, size_t n, std::vector<uint8_t>& answers);

  // Our side (WILL) and the server's side (DO from us) of an option.
  Q ours(uint8_t option) const { return us_[option]; }
  Q theirs(uint8_t option) const { return him_[option]; }

 private:
  enum class State : uint8_t { Data, Iac, Option, Sub, SubIac };
  void negotiate(uint8_t verb, uint8_t option, std::vector<uint8_t>& answers);

  State state_ = State::Data;
  uint8_t verb_ = 0;
  size_t sub_bytes_ = 0;  // of the sub-negotiation being dropped
  Q us_[256] = {};
  Q him_[256] = {};
};

class TelnetOutput {
 public:
  // telnet false: the bytes pass as they are (a raw TCP port).
  explicit TelnetOutput(bool telnet) : telnet_(telnet) {}

  // Program data, escaped in telnet mode.
  void append_data(const uint8_t* data, size_t n);
  // Telnet commands, as they are.
  void append_commands(const std::vector<uint8_t>& bytes);

  const uint8_t* front() const { return buf_.data() + head_; }
  size_t size() const { return buf_.size() - head_; }
  // The first k bytes have been handed over.
  void consume(size_t k);
  // Drops the data not yet handed over. Kept: the rest of a command or an
  // escaped IAC whose first byte has gone out, and whole commands still
  // waiting (answers the server needs).
  void discard_data();

 private:
  // Where the bytes handed over so far leave the command stream.
  enum class At : uint8_t { Data, Iac, Option, Sub, SubIac };
  static At advance(At at, const uint8_t* p, size_t n);

  bool telnet_;
  std::vector<uint8_t> buf_;
  size_t head_ = 0;
  At at_ = At::Data;
};

}  // namespace kestav::telnet
