// SPDX-License-Identifier: GPL-3.0-or-later
#include "tnc/agw_frame.h"

#include <algorithm>

namespace tnc::agw {

namespace {

// Packs Frame values into the AGW wire format, unpacks them from a byte stream, and reads the
// server's answers. encode() and Decoder::next() must agree on the same offsets and on two field
// codings, little-endian numbers and NUL-padded calls, so a change on one side needs its twin on
// the other. Client requests are all built through make(), which leaves pid and data empty for the
// few kinds that set them. The readers at the end work on a Frame that is already decoded.
void put_le32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The caller must pass at least 4 bytes. The cast to uint8_t keeps a byte of 0x80 or more from
// being sign-extended: 2C 01 00 00 reads as 300.
uint32_t get_le32(std::string_view in) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(in[static_cast<size_t>(i)]);
  return v;
}

// The cut to 9 characters leaves the tenth byte NUL, so get_call() finds an end.
void put_call(std::string& out, std::string_view call) {
  std::string field(kCallField, '\0');
  call = call.substr(0, kCallField - 1);
  std::copy(call.begin(), call.end(), field.begin());
  out += field;
}

std::string get_call(std::string_view field) {
  size_t end = field.find('\0');
  return std::string(field.substr(0, end));
}

Frame make(char kind, uint8_t port, std::string_view from = {}, std::string_view to = {}) {
  Frame f;
  f.kind = kind;
  f.port = port;
  f.call_from = std::string(from);
  f.call_to = std::string(to);
  return f;
}

}  // namespace

std::string encode(const Frame& frame) {
  std::string out;
  out.reserve(kHeaderSize + frame.data.size());
  out.push_back(static_cast<char>(frame.port));
  out.append(3, '\0');
  out.push_back(frame.kind);
  out.push_back('\0');
  out.push_back(static_cast<char>(frame.pid));
  out.push_back('\0');
  put_call(out, frame.call_from);
  put_call(out, frame.call_to);
  put_le32(out, static_cast<uint32_t>(frame.data.size()));
  put_le32(out, 0);
  out += frame.data;
  return out;
}

void Decoder::feed(std::string_view bytes) {
  if (broken_) return;
  // Drops the consumed front only when it is more than half the store, so each erase moves fewer
  // bytes than it frees.
  if (head_ > 0 && head_ * 2 > buf_.size()) {
    buf_.erase(0, head_);
    head_ = 0;
  }
  buf_.append(bytes);
}

// Consumes nothing until a whole frame is present. One feed() can complete several frames, so call
// this until it gives nullopt.
std::optional<Frame> Decoder::next() {
  if (broken_) return std::nullopt;
  std::string_view in = std::string_view(buf_).substr(head_);
  if (in.size() < kHeaderSize) return std::nullopt;
  uint32_t len = get_le32(in.substr(28, 4));
  // Tested before the wait for the rest of the frame; otherwise a false length would keep the
  // decoder buffering for data that may not come.
  if (len > kMaxData) {
    broken_ = true;
    buf_.clear();
    head_ = 0;
    return std::nullopt;
  }
  if (in.size() < kHeaderSize + len) return std::nullopt;
  Frame f;
  f.port = static_cast<uint8_t>(in[0]);
  f.kind = in[4];
  f.pid = static_cast<uint8_t>(in[6]);
  f.call_from = get_call(in.substr(8, kCallField));
  f.call_to = get_call(in.substr(18, kCallField));
  f.data = std::string(in.substr(kHeaderSize, len));
  head_ += kHeaderSize + len;
  if (head_ == buf_.size()) {
    buf_.clear();
    head_ = 0;
  }
  return f;
}

Frame version_request() {
  return make('R', 0);
}
Frame port_information() {
  return make('G', 0);
}
Frame register_call(uint8_t port, std::string_view call) {
  return make('X', port, call);
}
Frame unregister_call(uint8_t port, std::string_view call) {
  return make('x', port, call);
}
Frame monitor_toggle(uint8_t port) {
  return make('m', port);
}
Frame heard_request(uint8_t port) {
  return make('H', port);
}

Frame connect(uint8_t port, std::string_view from, std::string_view to) {
  return make('C', port, from, to);
}

Frame connect_via(uint8_t port, std::string_view from, std::string_view to,
                  const std::vector<std::string>& digis) {
  Frame f = make('v', port, from, to);
  f.data.push_back(static_cast<char>(digis.size()));
  // Two digipeaters make 1 + 2 * 10 = 21 bytes of data.
  for (const std::string& d : digis) put_call(f.data, d);
  return f;
}

Frame data(uint8_t port, std::string_view from, std::string_view to, std::string_view bytes) {
  Frame f = make('D', port, from, to);
  f.pid = kPidNoLayer3;
  f.data = std::string(bytes);
  return f;
}

Frame disconnect(uint8_t port, std::string_view from, std::string_view to) {
  return make('d', port, from, to);
}

Frame outstanding_request(uint8_t port, std::string_view mycall, std::string_view remote) {
  return make('Y', port, mycall, remote);
}

// An empty 'X' frame gives nullopt, which keeps "no answer" apart from a refusal.
std::optional<bool> registration_result(const Frame& frame) {
  if (frame.kind != 'X' || frame.data.empty()) return std::nullopt;
  return frame.data[0] != 0;
}

std::optional<uint32_t> count_of(const Frame& frame) {
  if ((frame.kind != 'Y' && frame.kind != 'y') || frame.data.size() < 4) return std::nullopt;
  return get_le32(frame.data);
}

// The view points into frame.data, so it must not outlive the frame.
std::string_view text_of(const Frame& frame) {
  std::string_view d = frame.data;
  return d.substr(0, d.find('\0'));
}

std::optional<MonitorText> monitor_text(const Frame& frame) {
  if (frame.kind != 'U') return std::nullopt;
  const std::string_view d = frame.data;
  const size_t open = d.find(" <");
  const size_t stamp = d.find("]\r", open == std::string_view::npos ? 0 : open);
  if (open == std::string_view::npos || stamp == std::string_view::npos) return std::nullopt;
  MonitorText m;
  const std::string_view head = d.substr(0, open);
  if (const size_t v = head.find(" Via "); v != std::string_view::npos) {
    std::string_view list = head.substr(v + 5);
    while (!list.empty()) {
      const size_t comma = list.find(',');
      // Skips empty entries; after the last comma the count is npos and substr takes the rest.
      if (comma != 0) m.via.emplace_back(list.substr(0, comma));
      if (comma == std::string_view::npos) break;
      list.remove_prefix(comma + 1);
    }
  }
  // The info is Len= bytes after the time stamp; without a readable length,
  // all up to the closing CR CR NUL.
  const size_t start = stamp + 2;
  std::optional<size_t> len;
  // Len= counts only before the time stamp, so the same letters inside the info are not taken for
  // the length.
  if (const size_t l = d.find("Len=", open); l != std::string_view::npos && l < stamp) {
    size_t n = 0, i = l + 4;
    // The bound on n stops a long run of digits before it can overflow; n ends at 655359 at most.
    while (i < d.size() && d[i] >= '0' && d[i] <= '9' && n < kMaxData)
      n = n * 10 + static_cast<size_t>(d[i++] - '0');
    if (i > l + 4) len = n;
  }
  std::string_view info = d.substr(start);
  // A length that fits keeps CRs and NULs belonging to the info. Otherwise one NUL and at most two
  // CRs are trimmed, so a third CR stays as info.
  if (len && *len <= info.size()) {
    info = info.substr(0, *len);
  } else {
    if (!info.empty() && info.back() == '\0') info.remove_suffix(1);
    for (int i = 0; i < 2 && !info.empty() && info.back() == '\r'; ++i) info.remove_suffix(1);
  }
  m.info = std::string(info);
  return m;
}

}  // namespace tnc::agw
