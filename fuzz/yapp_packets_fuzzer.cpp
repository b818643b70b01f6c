// SPDX-License-Identifier: GPL-3.0-or-later
// The YAPP packet layer: reading a header text, a length text and a received
// file name from arbitrary bytes, and the packets the builders make read back.
// A received name is stored in its safe form: the last part of the name with
// every byte that is not printable ASCII and a leading dot made '_'.
//
// The input is cut in three: a header text (as it follows L in an HD packet,
// so at most 255 bytes), a name with a length for the builders, and the rest
// as a length text of any size.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

#include "fuzz/fuzz_input.h"
#include "platform/cp437.h"
#include "yapp/packets.h"

namespace kestav::fuzz {
namespace {

namespace y = yapp;
constexpr int32_t kMaxLength = std::numeric_limits<int32_t>::max();

// The value of a length text by the C library: blanks, then the longest
// prefix that reads as a decimal number (D as an exponent letter too),
// rounded half to even, limited to 0 .. 2^31-1. Nothing readable gives 0.
int64_t reference_length(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  std::string number;
  size_t j = i;
  if (j < text.size() && (text[j] == '+' || text[j] == '-')) number += text[j++];
  size_t digits = 0;
  auto take_digits = [&] {
    size_t n = 0;
    while (j < text.size() && text[j] >= '0' && text[j] <= '9') number += text[j++], ++n;
    return n;
  };
  digits += take_digits();
  if (j < text.size() && text[j] == '.') {
    number += text[j++];
    digits += take_digits();
  }
  if (digits == 0) return 0;
  if (j < text.size() && std::string_view("EeDd").find(text[j]) != std::string_view::npos) {
    std::string exponent = "e";
    size_t k = j + 1;
    if (k < text.size() && (text[k] == '+' || text[k] == '-')) exponent += text[k++];
    if (k < text.size() && text[k] >= '0' && text[k] <= '9') {
      while (k < text.size() && text[k] >= '0' && text[k] <= '9') exponent += text[k++];
      number += exponent;
    }
  }
  const double v = std::strtod(number.c_str(), nullptr);
  if (!(v > 0)) return 0;
  if (v >= 2147483647.0) return kMaxLength;
  return static_cast<int64_t>(std::nearbyint(v));
}

void check_length(std::string_view text) {
  const int32_t got = y::parse_length(text);
  FUZZ_CHECK(got >= 0, "length %d from \"%s\"", got, hex(text).c_str());
  const int64_t want = reference_length(text);
  // The reading builds the number digit by digit in floating point, which
  // may differ from the correctly rounded value in the last place: a value
  // next to a half may round the other way, nothing more.
  FUZZ_CHECK(std::llabs(want - got) <= 1, "length %d from %s, the C library reads %lld", got,
             hex(text).c_str(), static_cast<long long>(want));
  // Plain digits read exactly.
  if (!text.empty() && text.size() <= 9 && text.find_first_not_of("0123456789") == std::string_view::npos)
    FUZZ_CHECK(got == std::atoi(std::string(text).c_str()), "length %d from \"%s\"", got,
               std::string(text).c_str());
}

void check_header(std::string_view text) {
  const y::Header h = y::parse_header(text);
  FUZZ_CHECK(h.name.find('\0') == std::string::npos && h.length_text.find('\0') == std::string::npos,
             "a NUL inside a field of %s", hex(text).c_str());
  FUZZ_CHECK(text.substr(0, h.name.size()) == h.name, "name is not the header's start");
  if (h.name.size() < text.size()) {
    FUZZ_CHECK(text[h.name.size()] == '\0', "name does not end at a NUL");
    FUZZ_CHECK(text.substr(h.name.size() + 1, h.length_text.size()) == h.length_text,
               "length text is not what follows the name");
    const size_t after = h.name.size() + 1 + h.length_text.size();
    FUZZ_CHECK(after == text.size() || text[after] == '\0', "length text does not end at a NUL or the end");
  } else {
    FUZZ_CHECK(h.length_text.empty(), "a length without a NUL before it");
  }
  FUZZ_CHECK(h.length == y::parse_length(h.length_text), "header length %d", h.length);
}

// The UTF-8 of the CP437 letter for a byte 128-255.
std::string letter(uint8_t b) {
  std::string out;
  kestav::cp437::append_utf8(out, kestav::cp437::to_unicode(b));
  return out;
}

void check_received_name(std::string_view name) {
  const std::string r = y::received_name(name);
  // Safe: no path, no "." or "..", no hidden file, no control byte.
  FUZZ_CHECK(r.find_first_of("/\\") == std::string::npos, "\"%s\" keeps a path: \"%s\"", hex(name).c_str(),
             hex(r).c_str());
  FUZZ_CHECK(r != "." && r != "..", "\"%s\" gives \"%s\"", hex(name).c_str(), r.c_str());
  FUZZ_CHECK(r.empty() || r[0] != '.', "\"%s\" gives the hidden name \"%s\"", hex(name).c_str(), r.c_str());
  FUZZ_CHECK(r.size() <= y::kMaxStoredName, "\"%s\" gives %zu bytes", hex(name).c_str(), r.size());
  for (char c : r)
    FUZZ_CHECK(static_cast<uint8_t>(c) >= 0x20 && c != 0x7f, "\"%s\" keeps the byte %02x: \"%s\"",
               hex(name).c_str(), static_cast<uint8_t>(c), hex(r).c_str());
  // The safe form of the name's last part, right after a separator or a
  // drive, or of the whole name: each byte kept, made '_', or (128-255) its
  // letter in UTF-8, up to a whole character within the limit.
  const size_t cut = name.find_last_of("/\\");
  std::string_view last = cut == std::string_view::npos ? name : name.substr(cut + 1);
  if (cut == std::string_view::npos && last.size() >= 2 && last[1] == ':' &&
      ((last[0] >= 'A' && last[0] <= 'Z') || (last[0] >= 'a' && last[0] <= 'z')))
    last.remove_prefix(2);
  if (!r.empty()) {
    std::string want;
    for (size_t i = 0; i < last.size(); ++i) {
      const auto b = static_cast<uint8_t>(last[i]);
      const std::string one = b >= 0x80 ? letter(b) : std::string(1, static_cast<char>(b));
      if (want.size() + one.size() > y::kMaxStoredName) break;
      const std::string_view got = std::string_view(r).substr(want.size(), one.size());
      FUZZ_CHECK(got == one || (got.substr(0, 1) == "_" && (b < 0x20 || b == 0x7f || (i == 0 && b == '.'))),
                 "\"%s\" gives \"%s\"", hex(name).c_str(), hex(r).c_str());
      want += got.substr(0, 1) == "_" ? std::string("_") : one;
    }
    FUZZ_CHECK(want == r, "\"%s\" gives \"%s\", not its last part", hex(name).c_str(), hex(r).c_str());
  } else {
    // Nothing usable: the last part is empty, "." or "..".
    FUZZ_CHECK(last.empty() || last == "." || last == "..", "\"%s\" gives no name", hex(name).c_str());
  }
  // A plain name (printable ASCII, no path, no drive, no leading dot, not
  // too long) is used as it is.
  bool plain = !name.empty() && name[0] != '.' && !(name.size() >= 2 && name[1] == ':') &&
               name.size() <= y::kMaxStoredName;
  for (char c : name)
    if (c < 0x20 || c > 0x7e || c == '/' || c == '\\') plain = false;
  if (plain) FUZZ_CHECK(r == name, "plain name \"%s\" became \"%s\"", hex(name).c_str(), hex(r).c_str());
}

void check_builders(std::string name, int64_t length, std::string_view data) {
  // HD: SOH, L, the text; the header reads back as name and length.
  for (char& c : name)
    if (c == '\0') c = '0';
  const std::optional<std::string> hd = y::packet_hd(name, length);
  const std::string text = y::header_text(name, length);
  FUZZ_CHECK(hd.has_value() == (text.size() <= y::kMaxHeaderText), "HD of a %zu-byte header text",
             text.size());
  if (hd) {
    FUZZ_CHECK(hd->size() == text.size() + 2 && (*hd)[0] == y::kSoh, "HD %s", hex(*hd).c_str());
    FUZZ_CHECK(static_cast<uint8_t>((*hd)[1]) == text.size(), "HD length byte %d for %zu",
               static_cast<uint8_t>((*hd)[1]), text.size());
    const y::Header h = y::parse_header(std::string_view(*hd).substr(2));
    const int64_t want = length < 0 ? 0 : std::min<int64_t>(length, kMaxLength);
    FUZZ_CHECK(h.name == name && h.length == want, "HD for \"%s\", %lld reads back as \"%s\", %d",
               hex(name).c_str(), static_cast<long long>(length), hex(h.name).c_str(), h.length);
  }

  // DT: STX, L, 1 to 256 data bytes.
  if (!data.empty()) {
    data = data.substr(0, y::kBlockSize);
    const std::string dt = y::packet_dt(data);
    FUZZ_CHECK(dt.size() == data.size() + 2 && dt[0] == y::kStx, "DT of %zu bytes", data.size());
    FUZZ_CHECK(y::dt_length(static_cast<uint8_t>(dt[1])) == data.size() && dt.substr(2) == data,
               "DT of %zu bytes reads back as %zu", data.size(), y::dt_length(static_cast<uint8_t>(dt[1])));
  }

  // Blocks: just enough 256-byte blocks for the length.
  const int64_t blocks = y::block_total(length);
  if (length <= 0)
    FUZZ_CHECK(blocks == 0, "%lld blocks for %lld", static_cast<long long>(blocks),
               static_cast<long long>(length));
  else
    FUZZ_CHECK(blocks == (length - 1) / 256 + 1, "%lld blocks for %lld", static_cast<long long>(blocks),
               static_cast<long long>(length));
}

}  // namespace
}  // namespace kestav::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kestav::fuzz;
  Input in(data, size);
  const std::string header = in.counted();
  check_header(header);
  check_received_name(kestav::yapp::parse_header(header).name);
  check_received_name(header);

  const std::string name = in.counted();
  const uint8_t shape = in.byte();
  // Lengths of every size: small ones near block edges, and all 64 bits.
  const int64_t length = shape & 1 ? static_cast<int64_t>(in.u64()) : static_cast<int64_t>(in.u16()) - 300;
  const std::string block = in.bytes(shape >> 1);
  check_builders(name, length, block);

  check_length(in.rest());
  return 0;
}
