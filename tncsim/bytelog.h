// A readable log of every byte: one line per piece of traffic, with the time
// since the start, the direction and the bytes. Printable ASCII stands as
// it is; every other byte, and "<" itself, is written as <hh> in hex. A line
// ends after each CR (with the LF that follows it) and after 100 bytes.
//
//   12.345 K>T PACLEN 255<0D>
//   12.346 T>K PACLEN 255<0D><0A>
//
// Directions: K>T computer (kestav) to TNC, T>K TNC to computer, T>S TNC to
// station over the radio, S>T station to TNC, and "--" for notes.
#pragma once

#include <cstdio>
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

  bool open(const std::string& path);  // appends
  bool is_open() const { return f_ != nullptr; }
  void header(const std::string& text);
  void bytes(Nanos at, std::string_view dir, std::string_view bytes);
  void note(Nanos at, std::string_view text);

 private:
  std::FILE* f_ = nullptr;
};

}  // namespace tncsim
