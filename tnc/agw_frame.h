// SPDX-License-Identifier: GPL-3.0-or-later
// The AGW frame: the unit of the AGW network protocol that Dire Wolf (and
// the AGW Packet Engine before it) serves on TCP port 8000.
//
// A frame is a 36-byte header followed by data_len bytes of data:
//
//   offset  size  field
//    0      1     port       radio port, 0 for the first
//    1      3     reserved   zero
//    4      1     kind       the frame's kind, a letter ('X', 'C', 'D', ...)
//    5      1     reserved   zero
//    6      1     pid        AX.25 protocol id (0xF0: no layer 3)
//    7      1     reserved   zero
//    8     10     call_from  callsign, NUL-padded (9 characters at most)
//   18     10     call_to    callsign, NUL-padded
//   28      4     data_len   unsigned, little-endian
//   32      4     user       reserved, zero
//
// Pure code: encode() makes the bytes of a frame, Decoder takes the bytes of
// a stream in pieces of any size and gives whole frames. Nothing here
// assumes text: data is bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tnc::agw {

inline constexpr size_t kHeaderSize = 36;
inline constexpr size_t kCallField = 10;  // a call is at most 9 characters and a NUL
// Dire Wolf's own frames carry at most a few hundred bytes. A header that
// announces more than this is not one of them: the stream has lost its
// framing, and nothing after it can be trusted.
inline constexpr uint32_t kMaxData = 65536;
inline constexpr uint8_t kPidNoLayer3 = 0xF0;

struct Frame {
  uint8_t port = 0;
  char kind = 0;
  uint8_t pid = 0;
  std::string call_from, call_to;
  std::string data;

  bool operator==(const Frame&) const = default;
};

// The frame's bytes. Calls longer than 9 characters are cut to 9, as Dire
// Wolf reads them.
std::string encode(const Frame& frame);

class Decoder {
 public:
  // Appends bytes of the stream; a partial frame waits for the rest.
  void feed(std::string_view bytes);
  // The next whole frame, or nullopt until more bytes come (or for good
  // once broken()).
  std::optional<Frame> next();
  // A header announced more than kMaxData bytes. The decoder gives no more
  // frames; the owner should drop the connection.
  bool broken() const { return broken_; }
  size_t buffered() const { return buf_.size() - head_; }

 private:
  std::string buf_;
  size_t head_ = 0;
  bool broken_ = false;
};

// ---- frames a client sends
Frame version_request();                                                  // 'R'
Frame port_information();                                                 // 'G'
Frame register_call(uint8_t port, std::string_view call);                 // 'X'
Frame unregister_call(uint8_t port, std::string_view call);               // 'x'
Frame monitor_toggle(uint8_t port);                                       // 'm': each one toggles
Frame heard_request(uint8_t port);                                        // 'H'
Frame connect(uint8_t port, std::string_view from, std::string_view to);  // 'C'
// 'v': one byte of count, then each digipeater in a 10-byte field (1-7 of them).
Frame connect_via(uint8_t port, std::string_view from, std::string_view to,
                  const std::vector<std::string>& digis);
Frame data(uint8_t port, std::string_view from, std::string_view to, std::string_view bytes);  // 'D'
Frame disconnect(uint8_t port, std::string_view from, std::string_view to);                    // 'd'
// 'Y': frames the server holds for this link, not yet acknowledged by the far end.
Frame outstanding_request(uint8_t port, std::string_view mycall, std::string_view remote);

// ---- reading the server's frames
// The answer to 'X': true when the call was registered.
std::optional<bool> registration_result(const Frame& frame);
// The count in a 'Y' or 'y' answer (4 bytes, little-endian).
std::optional<uint32_t> count_of(const Frame& frame);
// The data up to its first NUL (the text of 'C', 'd' and monitor frames).
std::string_view text_of(const Frame& frame);

// A 'U' frame: a UI frame heard, in the monitor format
//   " 1:Fm SRC To DST Via D1,D2 <UI pid=F0 Len=5 >[12:00:01]\rINFO\r\r\0"
// (" Via ..." only with digipeaters). SRC and DST are the header's calls.
struct MonitorText {
  std::vector<std::string> via;
  std::string info;
};
std::optional<MonitorText> monitor_text(const Frame& frame);

}  // namespace tnc::agw
