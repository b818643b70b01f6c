// The receive buffer: received text and the lines the user sent, marked
// CHR 1 ... CHR 0 CR, cut to its last 32000 characters before each addition.
#pragma once

#include <string>
#include <string_view>

namespace kestav {

inline constexpr size_t kReceiveBufferLimit = 32000;

inline void cut_receive_buffer(std::string& buf) {
  if (buf.size() > kReceiveBufferLimit) buf.erase(0, buf.size() - kReceiveBufferLimit);
}

inline void store_sent_line(std::string& buf, std::string_view line) {
  buf += '\x01';
  buf += line;
  buf += '\0';
  buf += '\r';
}

}  // namespace kestav
