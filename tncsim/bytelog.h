// SPDX-License-Identifier: GPL-3.0-or-later
// A readable log of every byte: lines of traffic, each with the time since
// the start, the direction and the bytes. Printable ASCII stands as
// it is; every other byte, and "<" itself, is written as <hh> in hex. A line
// ends after each CR (with the LF that follows it) and after 100 bytes.
//
//   12.345 K>T PACLEN 255<0D>
//   12.346 T>K PACLEN 255<0D><0A>
//
// Directions: K>T computer (kestav) to TNC, T>K TNC to computer, T>S TNC to
// station over the radio, S>T station to TNC, and "--" for notes.
//
// Traffic comes in small pieces (a slow radio hands over a byte or two at a
// time), so each direction's bytes are gathered into its open line, stamped
// with the time of its first byte. A line is written when it ends, and an
// unfinished one once it has waited kHold (flush() at next_deadline());
// a line ending in CR waits for a possible LF. A note first writes every
// open line, so that the notes stand after the traffic that led to them.
#pragma once

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tncsim/clock.h"

namespace tncsim {

class ByteLog {
 public:
  // Formats one piece of traffic as finished log lines (each ending in '\n').
  static std::vector<std::string> format(Nanos at, std::string_view dir, std::string_view bytes);
  static std::string escape(std::string_view bytes);

  ByteLog() = default;
  explicit ByteLog(std::FILE* f) : f_(f) {}
  ByteLog(const ByteLog&) = delete;
  ByteLog& operator=(const ByteLog&) = delete;
  ~ByteLog();

  static constexpr Nanos kHold = 200 * kMilli;

  bool open(const std::string& path);  // appends
  bool is_open() const { return f_ != nullptr; }
  void header(const std::string& text);
  void bytes(Nanos at, std::string_view dir, std::string_view bytes);
  void note(Nanos at, std::string_view text);
  // Writes the open lines that have waited kHold by now (all with all).
  void flush(Nanos now, bool all = false);
  std::optional<Nanos> next_deadline() const;

 private:
  struct Open {
    Nanos since = 0;
    std::string bytes;
  };
  void write_complete(const std::string& dir, Open& line);
  void write_line(Nanos at, const std::string& dir, std::string_view bytes);

  std::FILE* f_ = nullptr;
  std::map<std::string, Open, std::less<>> open_;
};

}  // namespace tncsim
