// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/telnet_codec.h"

#include <cstring>
#include <initializer_list>

namespace kestav::telnet {
namespace {

// What the client does itself, and what it lets the server do.
bool we_will(uint8_t option) {
  // Decides the reply to the server's DO. COM-PORT-OPTION stands here and not in they_may(), so DO
  // 44 can be agreed to while WILL 44 from the server is refused with DONT 44.
  return option == kBinary || option == kSuppressGoAhead || option == kComPort;
}
bool they_may(uint8_t option) {
  return option == kBinary || option == kSuppressGoAhead;
}

// Appends one three-byte negotiation command; negotiate() and append_opening() both build theirs
// here.
void append_command(std::vector<uint8_t>& out, uint8_t verb, uint8_t option) {
  out.insert(out.end(), {kIac, verb, option});
}

void append_com_port(std::vector<uint8_t>& out, uint8_t command, std::initializer_list<uint8_t> value) {
  out.insert(out.end(), {kIac, kSb, kComPort, command});
  // The value is escaped because a bare 255 in it would be read as the start of IAC SE and end the
  // sub-negotiation early. The framing bytes around it must stay single.
  append_escaped(value.begin(), value.size(), out);
  out.insert(out.end(), {kIac, kSe});
}

// Maps the parity letter to its RFC 2217 number. 'N' and every letter without a case give 1.
uint8_t parity_code(char parity) {
  switch (parity) {
    case 'O':
      return 2;
    case 'E':
      return 3;
    case 'M':
      return 4;
    case 'S':
      return 5;
    default:
      return 1;  // none
  }
}

}  // namespace

// These three requests must match the WantYes entries set in the TelnetDecoder constructor. Were
// one sent but not recorded there, the server's agreement would look like a new request and be
// answered a second time.
void append_opening(std::vector<uint8_t>& out) {
  append_command(out, kWill, kComPort);
  append_command(out, kWill, kBinary);
  append_command(out, kDo, kBinary);
}

void append_com_port_settings(const SerialSettings& s, std::vector<uint8_t>& out) {
  const auto speed = static_cast<uint32_t>(s.speed);
  // The speed goes out as four bytes, highest first: 115200 becomes 0, 1, 194, 0.
  append_com_port(out, kSetBaudrate,
                  {static_cast<uint8_t>(speed >> 24), static_cast<uint8_t>(speed >> 16),
                   static_cast<uint8_t>(speed >> 8), static_cast<uint8_t>(speed)});
  append_com_port(out, kSetDatasize, {static_cast<uint8_t>(s.data_bits)});
  append_com_port(out, kSetParity, {parity_code(s.parity)});
  append_com_port(out, kSetStopsize, {static_cast<uint8_t>(s.stop_bits)});
  append_com_port(out, kSetControl, {kControlNoFlow});
  append_com_port(out, kSetControl, {kControlDtrOn});
  append_com_port(out, kSetControl, {s.raise_rts ? kControlRtsOn : kControlRtsOff});
}

void append_escaped(const uint8_t* data, size_t n, std::vector<uint8_t>& out) {
  // Copies run by run: each run ends with the IAC that memchr found, then one more IAC is added.
  // So 1 255 2 becomes 1 255 255 2. With n = 0 nothing is appended. data must not point into out,
  // since inserting may move its storage.
  const uint8_t* end = data + n;
  while (data < end) {
    const auto* iac = static_cast<const uint8_t*>(std::memchr(data, kIac, static_cast<size_t>(end - data)));
    const uint8_t* stop = iac ? iac + 1 : end;
    out.insert(out.end(), data, stop);
    if (iac) out.push_back(kIac);
    data = stop;
  }
}

// ---------------------------------------------------------------- decoder

TelnetDecoder::TelnetDecoder() {
  us_[kComPort] = Q::WantYes;
  us_[kBinary] = Q::WantYes;
  him_[kBinary] = Q::WantYes;
}

size_t TelnetDecoder::decode(uint8_t* buf, size_t n, std::vector<uint8_t>& answers) {
  size_t out = 0;
  size_t i = 0;
  // Compacts in place. out never passes i, so writing cannot overtake reading. For 65 255 255 66
  // the run 65 stays, the pair yields one 255 at index 1, and 66 moves from index 3 to 2: the
  // result is 3 bytes.
  while (i < n) {
    if (state_ == State::Data) {
      const auto* iac = static_cast<uint8_t*>(std::memchr(buf + i, kIac, n - i));
      const size_t end = iac ? static_cast<size_t>(iac - buf) : n;
      // memmove, because source and target may overlap; until something has been dropped the data
      // already lies in its place.
      if (out != i) std::memmove(buf + out, buf + i, end - i);
      out += end - i;
      i = end;
      if (iac) {
        // The state is a member, so a buffer that ends right after the IAC resumes correctly with
        // the next call's first byte.
        state_ = State::Iac;
        ++i;
      }
      continue;
    }
    const uint8_t b = buf[i++];
    switch (state_) {
      case State::Iac:
        // 255 is also >= kWill, so the escaped IAC has to be tested before the four negotiation
        // verbs.
        if (b == kIac) {
          buf[out++] = kIac;
          state_ = State::Data;
        } else if (b >= kWill) {  // WILL WONT DO DONT
          verb_ = b;
          state_ = State::Option;
        } else if (b == kSb) {
          state_ = State::Sub;
          sub_bytes_ = 0;
        } else {
          state_ = State::Data;  // NOP, GA, DM, BRK, AYT...: nothing to do for a serial line
        }
        break;
      case State::Option:
        negotiate(verb_, b, answers);
        state_ = State::Data;
        break;
      case State::Sub:
        // The count takes in every byte after SB. The test is > and not == because SubIac also
        // raises the count and can step past the limit. The 257th byte goes back to be read as
        // data.
        if (++sub_bytes_ > kMaxSubNegotiation) {
          // No server says that much in one sub-negotiation: its end was
          // lost. What follows is data again, this byte first.
          state_ = State::Data;
          --i;
        } else if (b == kIac) {
          state_ = State::SubIac;
        }
        break;
      case State::SubIac:
        if (b == kSe) {
          state_ = State::Data;
        } else if (b == kIac) {
          ++sub_bytes_;
          state_ = State::Sub;  // an escaped 255 inside the sub-negotiation
        } else {
          // A command where only IAC or SE may stand: the sub-negotiation
          // was cut short; take the byte as the command it is.
          state_ = State::Iac;
          // Stepping back lets the Iac case see this byte: after IAC SB 44 IAC WILL 1, the 251 is
          // read as a verb and 1 as its option.
          --i;
        }
        break;
      case State::Data:
        break;
    }
  }
  return out;
}

void TelnetDecoder::negotiate(uint8_t verb, uint8_t option, std::vector<uint8_t>& answers) {
  // WILL and WONT speak of the server's side (him_, answered with DO or DONT), DO and DONT of ours
  // (us_, answered with WILL or WONT).
  const bool theirs_side = verb == kWill || verb == kWont;
  const bool on = verb == kWill || verb == kDo;
  Q& q = theirs_side ? him_[option] : us_[option];
  const bool allowed = theirs_side ? they_may(option) : we_will(option);
  const uint8_t yes = theirs_side ? kDo : kWill;
  const uint8_t no = theirs_side ? kDont : kWont;
  switch (q) {
    case Q::No:
      // Being told that something already off is off needs no answer. A refused request leaves the
      // state at No, so WILL ECHO gets DONT ECHO each time it comes.
      if (!on) break;
      if (allowed) {
        q = Q::Yes;
        append_command(answers, yes, option);
      } else {
        append_command(answers, no, option);
      }
      break;
    case Q::Yes:
      // A repeated agreement is silent, which stops two programs from confirming each other
      // endlessly; only switching off is acknowledged.
      if (on) break;
      q = Q::No;
      append_command(answers, no, option);
      break;
    case Q::WantNo:
      q = Q::No;
      break;
    case Q::WantYes:
      // This verb is itself the answer to our own request, so nothing is sent back. After the
      // opening, DO 44 turns us_[44] into Yes and DONT 44 turns it into No.
      q = on ? Q::Yes : Q::No;
      break;
  }
}

// ---------------------------------------------------------------- output

TelnetOutput::At TelnetOutput::advance(At at, const uint8_t* p, size_t n) {
  // Only follows where units begin and end, changing nothing. For 255 251 0 the position goes Iac,
  // Option, Data. Unlike the decoder it sets no length limit on a sub-negotiation.
  const uint8_t* end = p + n;
  while (p < end) {
    if (at == At::Data) {
      const auto* iac = static_cast<const uint8_t*>(std::memchr(p, kIac, static_cast<size_t>(end - p)));
      if (!iac) break;
      at = At::Iac;
      p = iac + 1;
      continue;
    }
    const uint8_t b = *p++;
    switch (at) {
      case At::Iac:
        if (b == kSb)
          at = At::Sub;
        else if (b >= kWill && b != kIac)
          at = At::Option;
        else
          at = At::Data;  // the second IAC of an escaped 255, or a two-byte command
        break;
      case At::Option:
        at = At::Data;
        break;
      case At::Sub:
        if (b == kIac) at = At::SubIac;
        break;
      case At::SubIac:
        // Only SE ends the sub-negotiation; an escaped 255 is part of its value and leads back to
        // Sub.
        at = b == kSe ? At::Data : At::Sub;
        break;
      case At::Data:
        break;
    }
  }
  return at;
}

void TelnetOutput::append_data(const uint8_t* data, size_t n) {
  if (telnet_)
    append_escaped(data, n, buf_);
  else
    buf_.insert(buf_.end(), data, data + n);
}

void TelnetOutput::append_commands(const std::vector<uint8_t>& bytes) {
  // The bytes must be whole commands with their values already escaped, because discard_data()
  // finds command boundaries by parsing the buffer.
  buf_.insert(buf_.end(), bytes.begin(), bytes.end());
}

void TelnetOutput::consume(size_t k) {
  // at_ has to move on before head_ does, since front() starts at head_. k must not exceed size().
  if (telnet_) at_ = advance(at_, front(), k);
  head_ += k;
  if (head_ == buf_.size()) {
    buf_.clear();
    head_ = 0;
  } else if (head_ >= (size_t{64} << 10) && head_ * 2 >= buf_.size()) {
    // Erasing shifts the unsent tail, so it waits until at least 64 KiB are sent and they make up
    // half the buffer. With 70000 of 100000 sent, 30000 bytes move; a shift never moves more than
    // was sent.
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(head_));
    head_ = 0;
  }
}

void TelnetOutput::discard_data() {
  // In raw mode there are no commands to save, so kept stays empty and everything unsent goes.
  std::vector<uint8_t> kept;
  if (telnet_) {
    // Walk the unsent bytes unit by unit from where the sent part ends: a
    // unit already begun and every command are kept, data and escaped IACs
    // are not.
    At at = at_;
    // If the sent part stops inside a unit, its remaining bytes are kept from the first one on, or
    // the server would take later bytes for its end.
    bool keep = at != At::Data;
    for (size_t i = head_; i < buf_.size(); ++i) {
      const uint8_t b = buf_[i];
      if (at == At::Data) {
        if (b != kIac) continue;
        // Both bytes of an unsent pair are data and go together. Unsent 65 255 255 255 253 0 66
        // leaves 255 253 0.
        if (i + 1 < buf_.size() && buf_[i + 1] == kIac) {
          ++i;
          continue;
        }
        keep = true;
      }
      if (keep) kept.push_back(b);
      at = advance(at, &b, 1);
      // Cleared only after the byte is stored, so the last byte of a unit is still kept.
      if (at == At::Data) keep = false;
    }
  }
  buf_ = std::move(kept);
  // at_ stays as it was: it describes the bytes already sent, and those have not changed.
  head_ = 0;
}

}  // namespace kestav::telnet
