// SPDX-License-Identifier: GPL-3.0-or-later
// The station's code page: how the text the TNC sends and the operator
// types is encoded, and how that text becomes glyphs on the screen.
//
// Three code pages:
//   cp437    every byte is its code page 437 glyph (the default)
//   utf-8    UTF-8; a character is one cell
//   latin1   ISO 8859-1 with the printable characters Windows-1252 puts
//            at 0x80-0x9F
// In all three a byte below 0x80 is its code page 437 glyph, control bytes
// included. A byte that starts no character, or a UTF-8 sequence broken off
// by a byte that does not continue it, shows each of its bytes as its code
// page 437 glyph: nothing received is lost. A sequence that ends with the
// bytes at hand waits in the decoder for the next bytes.
//
// The glyph table (glyph_for) says what a cell holds for a character: its
// code page 437 byte where the code page has it; otherwise the stand-in
// glyph and the character itself, for a character that takes one cell; the
// stand-in glyph alone for one that takes two cells or none (wide and
// combining characters, controls, private use, beyond the 16-bit range).
// The terminal draws the stand-in where it cannot show the character.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/screen.h"

namespace kestav {

enum class CodePage { Cp437, Utf8, Latin1 };

// The code page a name means (cp437, utf-8 or utf8, latin1 and its other
// names; any case), or none.
std::optional<CodePage> code_page_named(std::string_view name);
// The names code_page_named() knows, for a message.
inline constexpr char kCodePageNames[] = "cp437, utf-8 or latin1";

// What stands in for a character a cell cannot hold: the small square.
inline constexpr uint8_t kStandIn = 0xFE;

// The glyph table.
Glyph glyph_for(char32_t u);

// The character a latin1 byte stands for; 0 for the five bytes of
// 0x80-0x9F that have none.
char32_t latin1_char(uint8_t b);
// The latin1 byte of a character, if it has one.
std::optional<uint8_t> latin1_byte(char32_t u);

// Decodes text in a code page. A sink takes run(ascii) for a run of bytes
// below 0x80, byte(b) for a byte shown as its code page 437 glyph, and
// character(u) for a character from 0x80 up (which glyph_for() puts in a
// cell); runs come whole where the bytes allow.
class TextDecoder {
 public:
  explicit TextDecoder(CodePage cp = CodePage::Cp437) : cp_(cp) {}
  CodePage code_page() const { return cp_; }

  template <class Sink>
  void decode(std::string_view bytes, Sink& sink);
  // The bytes of a sequence still waiting, as their code page 437 glyphs.
  template <class Sink>
  void flush(Sink& sink);
  bool pending() const { return held_ > 0; }
  // Forgets a waiting sequence.
  void reset() { held_ = need_ = 0; }

 private:
  template <class Sink>
  void utf8_byte(uint8_t b, Sink& sink);

  CodePage cp_;
  uint8_t bytes_[4] = {};
  uint8_t held_ = 0;  // bytes of the sequence so far
  uint8_t need_ = 0;  // bytes still to come
};

// A sink that puts what it takes on a screen at the cursor, one cell a
// character.
struct ScreenSink {
  Screen& s;
  void run(std::string_view ascii) { s.put_run(ascii); }
  void byte(uint8_t b) { s.put(b); }
  void character(char32_t u) { s.put_glyph(glyph_for(u)); }
};

// The number of characters in text of a code page.
size_t char_count(std::string_view text, CodePage cp);
// The length of text without its last character.
size_t without_last_char(std::string_view text, CodePage cp);

// Text of a code page as UTF-8, for writing out what was received or sent
// (a session log, say): each character as itself, every byte that is no
// character of the code page, and every byte of code page 437 text, as its
// code page 437 glyph, bytes below 0x20 too. A wide or combining character
// stays itself: only the screen needs one cell a character.
std::string utf8_text(std::string_view text, CodePage cp);

// Puts text of a code page at the cursor, character by character, as
// Screen::put_run() puts bytes; a sequence left unfinished at its end shows
// as its bytes.
void put_text(Screen& s, std::string_view text, CodePage cp);
// The same with Screen::print()'s rule for a text that does not fit on the
// rest of the row, counted in characters.
void print_text(Screen& s, std::string_view text, CodePage cp);

// ------------------------------------------------------------ inline part

template <class Sink>
void TextDecoder::decode(std::string_view bytes, Sink& sink) {
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  const auto* end = p + bytes.size();
  while (p < end) {
    if (held_ > 0) {
      utf8_byte(*p++, sink);
      continue;
    }
    const auto* q = p;
    while (q < end && *q < 0x80) ++q;
    if (q > p) {
      sink.run(std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(q - p)));
      p = q;
      continue;
    }
    const uint8_t b = *p++;
    switch (cp_) {
      case CodePage::Cp437:
        sink.byte(b);
        break;
      case CodePage::Latin1:
        if (const char32_t u = latin1_char(b))
          sink.character(u);
        else
          sink.byte(b);
        break;
      case CodePage::Utf8:
        if (b >= 0xc2 && b <= 0xf4) {
          bytes_[0] = b;
          held_ = 1;
          need_ = b < 0xe0 ? 1 : b < 0xf0 ? 2 : 3;
        } else {
          sink.byte(b);
        }
        break;
    }
  }
}

template <class Sink>
void TextDecoder::utf8_byte(uint8_t b, Sink& sink) {
  const uint8_t lead = bytes_[0];
  uint8_t lo = 0x80, hi = 0xbf;
  if (held_ == 1) {  // the second byte rules out overlong forms and surrogates
    if (lead == 0xe0) lo = 0xa0;
    if (lead == 0xed) hi = 0x9f;
    if (lead == 0xf0) lo = 0x90;
    if (lead == 0xf4) hi = 0x8f;
  }
  if (b < lo || b > hi) {
    flush(sink);
    decode(std::string_view(reinterpret_cast<const char*>(&b), 1), sink);
    return;
  }
  bytes_[held_++] = b;
  if (--need_ > 0) return;
  char32_t u = lead & (held_ == 2 ? 0x1f : held_ == 3 ? 0x0f : 0x07);
  for (int i = 1; i < held_; ++i) u = (u << 6) | (bytes_[i] & 0x3f);
  held_ = 0;
  sink.character(u);
}

template <class Sink>
void TextDecoder::flush(Sink& sink) {
  for (int i = 0; i < held_; ++i) sink.byte(bytes_[i]);
  held_ = need_ = 0;
}

}  // namespace kestav
