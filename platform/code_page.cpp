// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/code_page.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "platform/cp437.h"

namespace kestav {
namespace {

// Windows-1252 at 0x80-0x9F; 0 where it has no character.
constexpr std::array<char16_t, 32> kLatin1High = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Both ends belong to the range.
struct Range {
  char32_t first, last;
};

// Characters that do not take exactly one cell: controls, combining marks
// and other zero-width characters, wide (East Asian) characters, private
// use and what is no character. Sorted, not overlapping.
constexpr Range kNotOneCell[] = {
    {0x0080, 0x009F}, {0x00AD, 0x00AD}, {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD},
    {0x05BF, 0x05BF}, {0x05C1, 0x05C2}, {0x05C4, 0x05C5}, {0x05C7, 0x05C7}, {0x0600, 0x0605},
    {0x0610, 0x061A}, {0x061C, 0x061C}, {0x064B, 0x065F}, {0x0670, 0x0670}, {0x06D6, 0x06DD},
    {0x06DF, 0x06E4}, {0x06E7, 0x06E8}, {0x06EA, 0x06ED}, {0x070F, 0x070F}, {0x0711, 0x0711},
    {0x0730, 0x074A}, {0x07A6, 0x07B0}, {0x07EB, 0x07F3}, {0x0816, 0x082D}, {0x0859, 0x085B},
    {0x08D3, 0x0903}, {0x093A, 0x093C}, {0x093E, 0x094F}, {0x0951, 0x0957}, {0x0962, 0x0963},
    {0x0981, 0x0983}, {0x09BC, 0x09D7}, {0x0A01, 0x0A03}, {0x0A3C, 0x0A51}, {0x0A81, 0x0A83},
    {0x0ABC, 0x0ACD}, {0x0B01, 0x0B03}, {0x0B3C, 0x0B57}, {0x0BBE, 0x0BCD}, {0x0C00, 0x0C04},
    {0x0C3E, 0x0C56}, {0x0C81, 0x0C83}, {0x0CBC, 0x0CD6}, {0x0D00, 0x0D03}, {0x0D3B, 0x0D4D},
    {0x0DCA, 0x0DDF}, {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E}, {0x0EB1, 0x0EB1},
    {0x0EB4, 0x0EBC}, {0x0EC8, 0x0ECD}, {0x0F18, 0x0F19}, {0x0F35, 0x0F39}, {0x0F71, 0x0F84},
    {0x102B, 0x103E}, {0x1100, 0x115F}, {0x1160, 0x11FF}, {0x135D, 0x135F}, {0x1712, 0x1714},
    {0x17B4, 0x17D3}, {0x180B, 0x180E}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x200B, 0x200F},
    {0x2028, 0x202E}, {0x2060, 0x206F}, {0x20D0, 0x20FF}, {0x231A, 0x231B}, {0x2329, 0x232A},
    {0x23E9, 0x23EC}, {0x23F0, 0x23F0}, {0x23F3, 0x23F3}, {0x25FD, 0x25FE}, {0x2614, 0x2615},
    {0x2648, 0x2653}, {0x267F, 0x267F}, {0x2693, 0x2693}, {0x26A1, 0x26A1}, {0x26AA, 0x26AB},
    {0x26BD, 0x26BE}, {0x26C4, 0x26C5}, {0x26CE, 0x26CE}, {0x26D4, 0x26D4}, {0x26EA, 0x26EA},
    {0x26F2, 0x26F3}, {0x26F5, 0x26F5}, {0x26FA, 0x26FA}, {0x26FD, 0x26FD}, {0x2705, 0x2705},
    {0x270A, 0x270B}, {0x2728, 0x2728}, {0x274C, 0x274C}, {0x274E, 0x274E}, {0x2753, 0x2755},
    {0x2757, 0x2757}, {0x2795, 0x2797}, {0x27B0, 0x27B0}, {0x27BF, 0x27BF}, {0x2B1B, 0x2B1C},
    {0x2B50, 0x2B50}, {0x2B55, 0x2B55}, {0x2CEF, 0x2CF1}, {0x2DE0, 0x2DFF}, {0x2E80, 0x303E},
    {0x3041, 0x33FF}, {0x3400, 0x4DBF}, {0x4E00, 0x9FFF}, {0xA000, 0xA4CF}, {0xA66F, 0xA672},
    {0xA674, 0xA67D}, {0xA69E, 0xA69F}, {0xA8E0, 0xA8F1}, {0xA960, 0xA97F}, {0xAC00, 0xD7FF},
    {0xD800, 0xF8FF}, {0xF900, 0xFAFF}, {0xFE00, 0xFE0F}, {0xFE10, 0xFE19}, {0xFE20, 0xFE2F},
    {0xFE30, 0xFE6F}, {0xFEFF, 0xFEFF}, {0xFF00, 0xFF60}, {0xFFE0, 0xFFE6}, {0xFFF0, 0xFFFC},
    {0xFFFE, 0xFFFF},
};

bool one_cell(char32_t u) {
  // A cell keeps its character in 16 bits, so anything higher cannot be stored.
  if (u > 0xFFFF) return false;
  // Finds the first range that starts after u; the one before it is the sole range that can hold
  // u, which is why the table must stay sorted. For 0x0301 that is 0x0300-0x036F, so the answer is
  // false; 0x0400 lies past its end and gives true.
  const Range* r = std::upper_bound(std::begin(kNotOneCell), std::end(kNotOneCell), u,
                                    [](char32_t v, const Range& x) { return v < x.first; });
  return r == std::begin(kNotOneCell) || u > (r - 1)->last;
}

// Collects glyphs and counts them.
struct GlyphList {
  // Runs parallel to ch, one entry per glyph; 0 marks a glyph that is fully described by its byte.
  // Each method must extend both by the same amount.
  std::basic_string<char16_t> uni;
  std::string ch;
  void run(std::string_view ascii) {
    ch += ascii;
    uni.append(ascii.size(), 0);
  }
  void byte(uint8_t b) {
    ch += static_cast<char>(b);
    uni += char16_t{0};
  }
  void character(char32_t u) {
    const Glyph g = glyph_for(u);
    ch += static_cast<char>(g.ch);
    uni += g.uni;
  }
};

}  // namespace

std::optional<CodePage> code_page_named(std::string_view name) {
  std::string n;
  // The cast keeps bytes from 0x80 up from reaching tolower() as negative values, for which it is
  // undefined.
  for (const char c : name) n += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (n == "cp437" || n == "ibm437" || n == "437") return CodePage::Cp437;
  if (n == "utf-8" || n == "utf8") return CodePage::Utf8;
  if (n == "latin1" || n == "latin-1" || n == "iso-8859-1" || n == "iso8859-1" || n == "cp1252" ||
      n == "windows-1252")
    return CodePage::Latin1;
  return std::nullopt;
}

Glyph glyph_for(char32_t u) {
  if (u < 0x80) return Glyph{static_cast<uint8_t>(u)};
  if (const auto b = cp437::from_unicode(u)) return Glyph{*b};
  if (!one_cell(u)) return Glyph{kStandIn};
  return Glyph{kStandIn, static_cast<char16_t>(u)};
}

char32_t latin1_char(uint8_t b) {
  if (b < 0x80 || b >= 0xA0) return b;
  return kLatin1High[b - 0x80];
}

// Reverse of latin1_char(): the table index plus 0x80 is the byte, so 0x0178 at index 31 gives
// 0x9F. The characters 0x80-0x9F themselves are not in the table and give none.
std::optional<uint8_t> latin1_byte(char32_t u) {
  if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) return static_cast<uint8_t>(u);
  for (size_t i = 0; i < kLatin1High.size(); ++i)
    if (kLatin1High[i] != 0 && kLatin1High[i] == u) return static_cast<uint8_t>(0x80 + i);
  return std::nullopt;
}

// One byte is one character outside UTF-8. For UTF-8 the text is decoded and its glyphs counted,
// so a broken or unfinished sequence counts once per byte, just as it shows on the screen.
size_t char_count(std::string_view text, CodePage cp) {
  if (cp != CodePage::Utf8) return text.size();
  GlyphList g;
  TextDecoder d(cp);
  d.decode(text, g);
  d.flush(g);
  return g.ch.size();
}

// For the bytes 61 C3 A9 the search stops at C3, the tail decodes as one glyph and the result is
// 1. For 61 80 it stops at 61, the tail counts two glyphs, and just the stray last byte is
// dropped, also giving 1.
size_t without_last_char(std::string_view text, CodePage cp) {
  if (text.empty()) return 0;
  if (cp == CodePage::Utf8) {
    // Back over the continuation bytes a character can have; the tail from
    // there is the last character when it decodes as one glyph.
    size_t i = text.size() - 1;
    while (i > 0 && text.size() - i < 4 && (static_cast<uint8_t>(text[i]) & 0xc0) == 0x80) --i;
    if (char_count(text.substr(i), cp) == 1) return i;
  }
  return text.size() - 1;
}

std::string utf8_text(std::string_view text, CodePage cp) {
  struct Utf8Sink {
    std::string out;
    void run(std::string_view ascii) {
      for (const char c : ascii) cp437::append_utf8(out, cp437::to_unicode(static_cast<uint8_t>(c)));
    }
    void byte(uint8_t b) { cp437::append_utf8(out, cp437::to_unicode(b)); }
    void character(char32_t u) { cp437::append_utf8(out, u); }
  } sink;
  TextDecoder d(cp);
  d.decode(text, sink);
  // The decoder ends with this call, so a sequence still waiting in it would be lost without the
  // flush.
  d.flush(sink);
  return sink.out;
}

void put_text(Screen& s, std::string_view text, CodePage cp) {
  if (cp == CodePage::Cp437) {
    s.put_run(text);
    return;
  }
  // Cells are written while decoding goes on; print_text() cannot do this because it needs the
  // count first.
  ScreenSink sink{s};
  TextDecoder d(cp);
  d.decode(text, sink);
  d.flush(sink);
}

void print_text(Screen& s, std::string_view text, CodePage cp) {
  if (cp == CodePage::Cp437) {
    s.print(text);
    return;
  }
  // Glyphs are collected before anything is drawn, because the room needed is known only after the
  // flush. It is counted in cells, not bytes: a two-byte UTF-8 character asks for one.
  GlyphList g;
  TextDecoder d(cp);
  d.decode(text, g);
  d.flush(g);
  s.make_room(static_cast<int>(g.ch.size()));
  for (size_t i = 0; i < g.ch.size(); ++i) s.put_glyph(Glyph{static_cast<uint8_t>(g.ch[i]), g.uni[i]});
}

}  // namespace kestav
