// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/receive_buffer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace kestav {
namespace {

constexpr uint8_t kBel = 7, kLf = 10, kVt = 11, kFf = 12;

// Whether a text holds a BEL, VT or FF, in one pass the compiler vectorises
// (the flag is a byte, as the bytes are, so that the lanes need no widening).
bool has_bel_vt_ff(std::string_view bytes) {
  uint8_t found = 0;
  for (const char ch : bytes) {
    const auto b = static_cast<uint8_t>(ch);
    found |= static_cast<uint8_t>((b == kBel) | (static_cast<uint8_t>(b - kVt) <= kFf - kVt));
  }
  return found != 0;
}

// Whether the buffer keeps a received byte.
constexpr bool kept(uint8_t b) {
  return b != kBel && b != kLf && b != kVt && b != kFf;
}

// Appends the bytes the buffer keeps, one by one.
void append_kept(std::string& buf, std::string_view bytes) {
  const size_t old = buf.size();
  buf.resize(old + bytes.size());
  char* out = buf.data() + old;
  for (const char ch : bytes) {
    *out = ch;
    out += kept(static_cast<uint8_t>(ch));
  }
  buf.resize(static_cast<size_t>(out - buf.data()));
}

// The same for a text without BEL, VT or FF, as received text mostly is:
// the pieces between its LFs go in whole.
void append_between_lfs(std::string& buf, std::string_view bytes) {
  for (size_t from = 0; from < bytes.size();) {
    const void* lf = std::memchr(bytes.data() + from, kLf, bytes.size() - from);
    const size_t end = lf ? static_cast<size_t>(static_cast<const char*>(lf) - bytes.data()) : bytes.size();
    buf.append(bytes.data() + from, end - from);
    from = end + 1;
  }
}

}  // namespace

void ReceiveBuffer::cut() {
  if (size() > kLimit) start_ = store_.size() - kLimit;
}

void ReceiveBuffer::room_for(size_t n) {
  if (store_.size() + n <= store_.capacity()) return;
  if (start_ > 0) {
    store_.erase(0, start_);
    start_ = 0;
  }
  if (store_.size() + n > store_.capacity()) store_.reserve(std::max(kStore, store_.size() + n));
}

void ReceiveBuffer::add_received(std::string_view bytes) {
  room_for(bytes.size());
  if (has_bel_vt_ff(bytes))
    append_kept(store_, bytes);
  else
    append_between_lfs(store_, bytes);
}

void ReceiveBuffer::add_sent_line(std::string_view line) {
  room_for(line.size() + 3);
  store_ += kSentStart;
  store_ += line;
  store_ += kSentEnd;
  store_ += kLineEnd;
}

std::string ReceiveBuffer::disk_text() const {
  std::string out;
  const std::string_view text = this->text();
  out.reserve(text.size() + text.size() / 8 + 32);
  for (const char c : text) {
    out += c;
    if (c == kLineEnd) out += '\n';
  }
  return out;
}

ReceiveBuffer::Piece ReceiveBuffer::Reader::next() {
  const char c = text_[pos_];
  switch (c) {
    case kSentStart:
      return {Piece::SentStart, text_.substr(pos_++, 1)};
    case kSentEnd:
      return {Piece::SentEnd, text_.substr(pos_++, 1)};
    case kLineEnd:
      return {Piece::LineEnd, text_.substr(pos_++, 1)};
    default:
      break;
  }
  const size_t from = pos_;
  while (pos_ < text_.size() && text_[pos_] != kSentStart && text_[pos_] != kSentEnd &&
         text_[pos_] != kLineEnd)
    ++pos_;
  return {Piece::Text, text_.substr(from, pos_ - from)};
}

}  // namespace kestav
