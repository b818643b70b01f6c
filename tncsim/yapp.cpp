// SPDX-License-Identifier: GPL-3.0-or-later
#include "tncsim/yapp.h"

#include <algorithm>
#include <limits>

namespace tncsim::yapp {
namespace {

// Builds the two-byte packets. The casts are needed because braces do not allow a uint8_t variable
// to narrow to char.
std::string two(uint8_t a, uint8_t b) {
  return std::string{static_cast<char>(a), static_cast<char>(b)};
}

}  // namespace

// The length byte counts the name, both NULs and the digits: "TEST.TXT" with 100 gives 8 + 1 + 3 +
// 1 = 13. The sum is checked before the cast, which would otherwise wrap 256 to 0.
std::optional<std::string> header_packet(std::string_view name, uint64_t length) {
  std::string text(name);
  text.push_back(static_cast<char>(kNul));
  text += std::to_string(length);
  text.push_back(static_cast<char>(kNul));
  if (text.size() > 255) return std::nullopt;
  return std::string{static_cast<char>(kSoh), static_cast<char>(text.size())} + text;
}

std::string data_packets(std::string_view data) {
  std::string out;
  // Two bytes of framing per block: 300 bytes need 300 + 2 * 2 = 304. An exact multiple of 256
  // reserves one pair too many, which does no harm.
  out.reserve(data.size() + 2 * (data.size() / kBlock + 1));
  for (size_t at = 0; at < data.size(); at += kBlock) {
    const size_t n = std::min(kBlock, data.size() - at);
    out.push_back(static_cast<char>(kStx));
    // One byte cannot hold 256, so a full block is marked 0. That is unambiguous because the loop
    // never makes an empty block.
    out.push_back(static_cast<char>(n == kBlock ? 0 : n));
    out.append(data.substr(at, n));
  }
  return out;
}

int64_t parse_length(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  int64_t v = 0;
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  // Clamping at every digit, not at the end, keeps v * 10 far inside int64 however many digits
  // come. Once at the maximum, further digits leave it there.
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    v = std::min(kMax, v * 10 + (text[i] - '0'));
  return v;
}

// ---- sender

Sender::Sender(std::string name, std::string data, Timing timing, Nanos now)
    : name_(std::move(name)),
      data_(std::move(data)),
      t_(timing),
      due_(now + timing.first_si),
      give_up_at_(now + timing.give_up) {}

// Serves the first SI and its repeats. give_up_at_ is left alone, so repeating does not prolong
// the wait for an answer.
void Sender::send_si(Nanos now) {
  out_.push(two(kEnq, kSoh));
  state_ = State::AwaitRR;
  due_ = now + t_.resend;
}

// Queues the whole file and EF in one go. ack_ is cleared so that an ACK seen earlier cannot count
// as the first half of AF.
void Sender::send_data(Nanos now) {
  out_.push(data_packets(data_));
  out_.push(two(kEtx, kSoh));
  state_ = State::AwaitAF;
  ack_ = false;
  due_ = now + t_.resend;
}

void Sender::fail(std::string why) {
  state_ = State::Failed;
  failure_ = std::move(why);
}

// Runs the state machine byte by byte, so packets may be split over calls or share one. Each
// answer that is recognised moves the state on, sets the next due time and pushes back the give-up
// time.
void Sender::receive(std::string_view bytes, Nanos now) {
  for (char c : bytes) {
    const auto b = static_cast<uint8_t>(c);
    switch (state_) {
      case State::AwaitRR:
        if (b == kCan) {
          fail("cancelled by the receiver");
          return;
        }
        // RR is ACK directly followed by 1; anything else after ACK is no RR.
        if (ack_ && b == kSoh) {
          // The name is first measured here, so one that is too long fails only after the receiver
          // has answered SI.
          auto hd = header_packet(name_, data_.size());
          if (!hd) {
            fail("name too long for a header");
            return;
          }
          out_.push(*hd);
          state_ = State::AwaitRF;
          due_ = now + t_.rf_wait;
          give_up_at_ = now + t_.give_up;
        }
        // Recomputed from every byte, which makes ACK count only for the byte right after it. It
        // also leaves ack_ false on entering AwaitRF.
        ack_ = (b == kAck);
        break;
      case State::AwaitRF:
        if (ack_ && b == kStx) {
          send_data(now);
          give_up_at_ = now + t_.give_up;
        }
        ack_ = (b == kAck);
        break;
      case State::AwaitAF:
      case State::AwaitAT: {
        // Other bytes may stand between ACK and its second byte.
        const bool af = state_ == State::AwaitAF;
        // ack_ is only ever set here, not cleared by other bytes, so 6 z z 3 still completes AF.
        if (b == kAck) {
          ack_ = true;
        } else if (ack_ && b == (af ? kEtx : kEot)) {
          // Spent, so AT needs an ACK of its own.
          ack_ = false;
          give_up_at_ = now + t_.give_up;
          if (af) {
            out_.push(two(kEot, kSoh));
            state_ = State::AwaitAT;
            due_ = now + t_.resend;
          } else {
            state_ = State::Done;
          }
        }
        break;
      }
      // Before the first SI and after the end, input is read and dropped.
      case State::Starting:
      case State::Done:
      case State::Failed:
        break;
    }
    if (finished()) return;
  }
}

// Drives all that happens without input: the first SI, resends, sending without RF, and giving up.
// The give-up check comes before the due check, so a sender out of time does not send once more.
void Sender::tick(Nanos now, bool tx_idle) {
  if (finished()) return;
  if (!tx_idle) {
    // Nothing counts as unanswered while our own bytes are still on the way.
    if (state_ != State::Starting)
      due_ = std::max(due_, now + (state_ == State::AwaitRF ? t_.rf_wait : t_.resend));
    // The receiver cannot answer what it has not yet got, so a long file on a slow link does not
    // use up the limit.
    give_up_at_ = std::max(give_up_at_, now + t_.give_up);
    return;
  }
  if (now >= give_up_at_) {
    fail("no answer from the receiver");
    return;
  }
  if (now < due_) return;
  switch (state_) {
    // The first SI and its repeats differ only in when they fall due.
    case State::Starting:
    case State::AwaitRR:
      send_si(now);
      break;
    case State::AwaitRF:
      send_data(now);  // RF is a courtesy; the data goes out without it
      break;
    case State::AwaitAF:
      // Only the two bytes of EF are repeated; the data is sent once.
      out_.push(two(kEtx, kSoh));
      due_ = now + t_.resend;
      break;
    case State::AwaitAT:
      out_.push(two(kEot, kSoh));
      due_ = now + t_.resend;
      break;
    case State::Done:
    case State::Failed:
      break;
  }
}

std::optional<Nanos> Sender::next_deadline() const {
  if (finished()) return std::nullopt;
  return std::min(due_, give_up_at_);
}

// ---- receiver

Receiver::Receiver(Timing timing, Nanos now, size_t max_size)
    : t_(timing), max_size_(max_size), last_byte_(now) {}

void Receiver::fail(std::string why) {
  state_ = State::Failed;
  failure_ = std::move(why);
}

void Receiver::receive(std::string_view bytes, Nanos now) {
  // Any byte counts as a sign of life, even one the state machine drops. An empty call does not.
  if (!bytes.empty()) last_byte_ = now;
  for (char c : bytes) {
    if (finished()) return;
    byte(static_cast<uint8_t>(c));
  }
}

// Takes one byte in the current state. mark_ is shared by several states, so each packet that is
// completed clears it before the next state can read it.
void Receiver::byte(uint8_t b) {
  switch (state_) {
    case State::AwaitSI:
      // The mark stays set until the 1 comes: bytes between ENQ and 1 are ignored.
      if (b == kEnq) {
        mark_ = true;
      } else if (mark_ && b == kSoh) {
        out_.push(two(kAck, kSoh));
        mark_ = false;
        state_ = State::AwaitHD;
      }
      break;
    case State::AwaitHD:
      if (b == kEnq) {
        mark_ = true;
      } else if (b == kSoh) {
        // A 1 after ENQ ends a repeated SI, while a 1 alone begins HD. Without the mark the second
        // SI would be read as a header.
        if (mark_) {
          out_.push(two(kAck, kSoh));  // SI again: our RR went unheard
          mark_ = false;
        } else {
          state_ = State::HeaderLength;
        }
      }
      break;
    case State::HeaderLength:
      header_len_ = b;
      header_.clear();
      state_ = State::HeaderText;
      // With no text to follow, the header is parsed now; waiting for HeaderText would swallow the
      // next packet's first byte.
      if (header_len_ == 0) parse_header();
      break;
    case State::HeaderText:
      header_.push_back(static_cast<char>(b));
      if (header_.size() >= header_len_) parse_header();
      break;
    case State::BlockStart:
      if (b == kStx) {
        state_ = State::BlockLength;
      } else if (ef_first_ && b == kEtx) {
        mark_ = true;  // EF in place of the first DT of an empty file
        state_ = State::AwaitEF;
      }
      break;  // anything else where a block should start is dropped
    case State::BlockLength:
      ef_first_ = false;
      // The reverse of data_packets(): 0 stands for a full block. Every block thus has at least
      // one byte, and BlockData can count after storing.
      block_len_ = b == 0 ? kBlock : b;
      block_got_ = 0;
      state_ = State::BlockData;
      break;
    case State::BlockData:
      // Tested before storing, so exactly max_size_ bytes are accepted and the next one fails.
      if (data_.size() >= max_size_) {
        fail("file too large");
        return;
      }
      data_.push_back(static_cast<char>(b));
      if (++block_got_ == block_len_) block_done();
      break;
    case State::AwaitEF:
      if (b == kEtx) {
        mark_ = true;
      } else if (mark_ && b == kSoh) {
        out_.push(two(kAck, kEtx));
        mark_ = false;
        state_ = State::AwaitET;
      }
      break;
    case State::AwaitET:
      // EOT and ETX each cancel the other's mark, so the later one decides what the next 1 means:
      // 3 1 brings AF again, 4 1 brings AT and the end.
      if (b == kEot) {
        mark_ = true;
        etx_mark_ = false;
      } else if (b == kEtx) {
        etx_mark_ = true;
        mark_ = false;
      } else if (b == kSoh && mark_) {
        out_.push(two(kAck, kEot));
        state_ = State::Done;
      } else if (b == kSoh && etx_mark_) {
        out_.push(two(kAck, kEtx));  // EF again: our AF went unheard
        etx_mark_ = false;
      }
      break;
    case State::Done:
    case State::Failed:
      break;
  }
}

// Splits the text at its NULs. In "AB", NUL, "12", NUL, "xyz" they stand at 2 and 5, so the length
// is the 2 characters from 3. Without a NUL the whole text is the name and the length 0; without a
// second one the digits run to the end.
void Receiver::parse_header() {
  const size_t nul = header_.find('\0');
  name_ = header_.substr(0, nul);
  std::string length_text;
  if (nul != std::string::npos) {
    const size_t end = header_.find('\0', nul + 1);
    length_text = header_.substr(nul + 1, end == std::string::npos ? std::string::npos : end - nul - 1);
  }
  length_ = parse_length(length_text);
  out_.push(two(kAck, kStx));
  // Only a length of 0 lets EF stand where a block should start. Unreadable digits give 0 too.
  ef_first_ = length_ == 0;
  state_ = State::BlockStart;
}

// The count is compared only at the end of a block, so the last block is kept whole even when it
// passes the announced length.
void Receiver::block_done() {
  if (static_cast<int64_t>(data_.size()) >= length_) {
    mark_ = false;
    state_ = State::AwaitEF;
  } else {
    state_ = State::BlockStart;
  }
}

void Receiver::tick(Nanos now) {
  // Waiting for SI has no limit (the station cancels it when a text line
  // comes); once a transfer is under way, a silent sender is given up.
  if (!finished() && started() && now - last_byte_ >= t_.give_up) fail("the sender went silent");
}

// Matches tick(), which gives up at exactly this time, so a caller that sleeps until then needs no
// second wake-up.
std::optional<Nanos> Receiver::next_deadline() const {
  if (finished() || !started()) return std::nullopt;
  return last_byte_ + t_.give_up;
}

}  // namespace tncsim::yapp
