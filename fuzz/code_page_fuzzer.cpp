// SPDX-License-Identifier: GPL-3.0-or-later
// Decoding text in a code page: the first byte picks the code page, the
// next two say where the rest is cut into three reads.
//
// Nothing is lost or made up: the bytes the decoder hands over (runs and
// single bytes as they are, characters encoded again in the code page)
// are the input, in order. The reads give what one read gives. A character
// is never below 0x80, never a surrogate, never beyond U+10FFFF; a latin1
// character has its byte. On a screen, every character takes one cell.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "platform/code_page.h"
#include "platform/cp437.h"

namespace kestav::fuzz {
namespace {

struct Replay {
  CodePage cp;
  std::string bytes;             // the input as the pieces give it back
  std::vector<char32_t> pieces;  // each glyph: its byte, or 0x200000 and the character
  size_t glyphs = 0;
  void run(std::string_view ascii) {
    for (const char c : ascii) FUZZ_CHECK(static_cast<uint8_t>(c) < 0x80, "a run byte %02x", c & 0xff);
    bytes += ascii;
    glyphs += ascii.size();
    for (const char c : ascii) pieces.push_back(static_cast<uint8_t>(c));
  }
  void byte(uint8_t b) {
    bytes += static_cast<char>(b);
    ++glyphs;
    pieces.push_back(b);
  }
  void character(char32_t u) {
    FUZZ_CHECK(u >= 0x80 && u <= 0x10FFFF && !(u >= 0xD800 && u <= 0xDFFF), "character %x", u);
    if (cp == CodePage::Utf8) {
      cp437::append_utf8(bytes, u);
    } else {
      const auto b = latin1_byte(u);
      FUZZ_CHECK(cp == CodePage::Latin1 && b, "character %x from code page %d", u, static_cast<int>(cp));
      bytes += static_cast<char>(*b);
    }
    ++glyphs;
    pieces.push_back(0x200000 + u);
  }
};

}  // namespace
}  // namespace kestav::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kestav;
  using namespace kestav::fuzz;
  Input in(data, size);
  const CodePage cp = static_cast<CodePage>(in.byte() % 3);
  const uint8_t a = in.byte(), b = in.byte();
  const std::string text = in.rest();
  const size_t cut1 = text.empty() ? 0 : a % (text.size() + 1),
               cut2 = text.empty() ? 0 : b % (text.size() + 1);
  const size_t first = std::min(cut1, cut2), second = std::max(cut1, cut2);

  Replay whole{cp, {}, {}, 0}, cut{cp, {}, {}, 0};
  TextDecoder d1(cp), d2(cp);
  d1.decode(text, whole);
  d1.flush(whole);
  d2.decode(std::string_view(text).substr(0, first), cut);
  d2.decode(std::string_view(text).substr(first, second - first), cut);
  d2.decode(std::string_view(text).substr(second), cut);
  d2.flush(cut);
  FUZZ_CHECK(whole.bytes == text, "decoding lost or changed bytes (code page %d)", static_cast<int>(cp));
  FUZZ_CHECK(cut.pieces == whole.pieces, "reads cut at %zu and %zu decode otherwise", first, second);
  FUZZ_CHECK(!d1.pending() && !d2.pending(), "a sequence waits after the flush");
  FUZZ_CHECK(char_count(text, cp) == whole.glyphs, "char_count %zu, %zu glyphs", char_count(text, cp),
             whole.glyphs);

  Screen s;
  put_text(s, text.substr(0, 79), cp);
  const size_t n = char_count(text.substr(0, 79), cp);
  FUZZ_CHECK(s.cursor_screen_col() == static_cast<int>(n) + 1, "%zu characters, cursor at column %d", n,
             s.cursor_screen_col());
  return 0;
}
