// SPDX-License-Identifier: GPL-3.0-or-later
#include "yapp/packets.h"

#include <cmath>
#include <limits>

#include "platform/cp437.h"

namespace kestav::yapp {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// The field of text that starts at pos and ends before the next NUL or at
// the end; pos moves past the NUL.
std::string_view field(std::string_view text, size_t& pos) {
  if (pos >= text.size()) return {};
  const size_t end = text.find(kNul, pos);
  const size_t stop = end == std::string_view::npos ? text.size() : end;
  std::string_view f = text.substr(pos, stop - pos);
  pos = end == std::string_view::npos ? text.size() : end + 1;
  return f;
}

}  // namespace

std::string header_text(std::string_view name, int64_t length) {
  std::string t(name);
  t += kNul;
  t += std::to_string(length < 0 ? 0 : length);
  t += kNul;
  return t;
}

std::optional<std::string> packet_hd(std::string_view name, int64_t length) {
  const std::string text = header_text(name, length);
  if (text.size() > kMaxHeaderText) return std::nullopt;
  std::string p{kSoh, static_cast<char>(static_cast<uint8_t>(text.size()))};
  return p + text;
}

std::string packet_dt(std::string_view data) {
  std::string p{kStx, static_cast<char>(static_cast<uint8_t>(data.size() & 0xff))};
  p += data;
  return p;
}

int64_t block_total(int64_t length) {
  if (length <= 0) return 0;
  const auto block = static_cast<int64_t>(kBlockSize);
  return length / block + (length % block != 0 ? 1 : 0);  // no overflow near the largest length
}

Header parse_header(std::string_view text) {
  Header h;
  size_t pos = 0;
  h.name = std::string(field(text, pos));
  h.length_text = std::string(field(text, pos));
  h.length = parse_length(h.length_text);
  return h;
}

int32_t parse_length(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';

  // Mantissa digits with the position of the decimal point. Digits after
  // the first 300 lie below a double's precision: they only move the
  // decimal point, so the mantissa stays finite however long the text.
  constexpr double kMantissaLimit = 1e300;
  double mantissa = 0;
  int scale = 0;  // power of ten the mantissa is multiplied by
  bool digits = false;
  for (; i < text.size() && is_digit(text[i]); ++i) {
    if (mantissa < kMantissaLimit)
      mantissa = mantissa * 10 + (text[i] - '0');
    else if (scale < 10000)
      ++scale;
    digits = true;
  }
  if (i < text.size() && text[i] == '.') {
    for (++i; i < text.size() && is_digit(text[i]); ++i) {
      if (mantissa < kMantissaLimit) {
        mantissa = mantissa * 10 + (text[i] - '0');
        --scale;
      }
      digits = true;
    }
  }
  if (!digits) return 0;

  // An exponent counts only when at least one digit follows its letter.
  if (i < text.size() && (text[i] == 'E' || text[i] == 'e' || text[i] == 'D' || text[i] == 'd')) {
    size_t j = i + 1;
    bool exp_negative = false;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) exp_negative = text[j++] == '-';
    if (j < text.size() && is_digit(text[j])) {
      int exponent = 0;
      for (; j < text.size() && is_digit(text[j]); ++j)
        if (exponent < 10000) exponent = exponent * 10 + (text[j] - '0');
      scale += exp_negative ? -exponent : exponent;
    }
  }

  if (negative || mantissa == 0) return 0;
  constexpr double kMax = std::numeric_limits<int32_t>::max();
  if (scale > 20) return std::numeric_limits<int32_t>::max();
  const double value = std::nearbyint(scale < -400 ? 0.0 : mantissa * std::pow(10.0, scale));
  if (!(value < kMax)) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(value);
}

std::string received_name(std::string_view name) {
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
    name.remove_prefix(2);
  const size_t cut = name.find_last_of("/\\");
  if (cut != std::string_view::npos) name.remove_prefix(cut + 1);
  if (name.empty() || name == "." || name == "..") return {};
  std::string safe;
  for (size_t i = 0; i < name.size(); ++i) {
    const auto b = static_cast<uint8_t>(name[i]);
    const size_t before = safe.size();
    if (b < 0x20 || b == 0x7f || (i == 0 && b == '.'))
      safe += '_';
    else if (b < 0x80)
      safe += static_cast<char>(b);
    else
      cp437::append_utf8(safe, cp437::to_unicode(b));
    if (safe.size() > kMaxStoredName) {
      safe.resize(before);  // whole characters only
      break;
    }
  }
  return safe;
}

}  // namespace kestav::yapp
