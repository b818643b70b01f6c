// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/cp437.h"

#include <array>

namespace kestav::cp437 {
namespace {

// Glyphs for codes 0 to 31, indexed by the code itself. Code 0 maps to a space, so it shows as a
// blank. Both directions of the conversion read this table and kHigh, so an entry changed here
// changes both.
constexpr std::array<char32_t, 32> kLow = {0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
                                           0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
                                           0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
                                           0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC};

// Glyphs for codes 128 to 255, indexed by the code minus 128: 0x82 is 130, entry 2, U+00E9.
constexpr std::array<char32_t, 128> kHigh = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

}  // namespace

char32_t to_unicode(uint8_t c) {
  if (c < 32) return kLow[c];
  if (c < 127) return c;
  if (c == 127) return 0x2302;
  return kHigh[c - 128];
}

// Searches the tables that to_unicode() indexes and returns the position found. Code points below
// 32 are in neither table and give nullopt, as does U+007F.
std::optional<uint8_t> from_unicode(char32_t u) {
  if (u >= 32 && u < 127) return static_cast<uint8_t>(u);
  for (int i = 0; i < 128; ++i)
    if (kHigh[i] == u) return static_cast<uint8_t>(128 + i);
  if (u == 0x2302) return 127;
  // Starts at 1 because entry 0 is a space, which has already been returned as 32.
  for (int i = 1; i < 32; ++i)
    if (kLow[i] == u) return static_cast<uint8_t>(i);
  return std::nullopt;
}

void append_utf8(std::string& out, char32_t u) {
  if (u < 0x80) {
    out += static_cast<char>(u);
  } else if (u < 0x800) {
    out += static_cast<char>(0xc0 | (u >> 6));
    out += static_cast<char>(0x80 | (u & 0x3f));
  } else if (u < 0x10000) {
    // U+2502 becomes E2 94 82: the top 4 bits, then two groups of 6.
    out += static_cast<char>(0xe0 | (u >> 12));
    out += static_cast<char>(0x80 | ((u >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (u & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (u >> 18));
    out += static_cast<char>(0x80 | ((u >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((u >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (u & 0x3f));
  }
}

std::string from_utf8(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<uint8_t>(text[i]);
    // The lead byte's high bits give the sequence length; 0 marks a byte that cannot start one,
    // such as a stray continuation byte.
    size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    char32_t u = n == 1 ? b : n == 2 ? b & 0x1f : n == 3 ? b & 0x0f : b & 0x07;
    // Checked before the loop so that a sequence cut off by the end of the text is never read past
    // it.
    bool ok = n != 0 && i + n <= text.size();
    for (size_t k = 1; ok && k < n; ++k) {
      const auto c = static_cast<uint8_t>(text[i + k]);
      ok = (c >> 6) == 2;
      u = (u << 6) | (c & 0x3f);
    }
    // Only one byte is skipped, so decoding picks up again at the next possible lead byte. A lone
    // E2 94 at the end gives two question marks.
    if (!ok) {
      out += '?';
      ++i;
      continue;
    }
    // A control code is a character of the name like any other: its glyph.
    const std::optional<uint8_t> glyph =
        u < 32 ? std::optional<uint8_t>(static_cast<uint8_t>(u)) : from_unicode(u);
    // A valid character always yields one byte, whatever its UTF-8 length: E2 94 82 decodes to
    // U+2502 and comes out as 0xB3.
    out += static_cast<char>(glyph.value_or('?'));
    i += n;
  }
  return out;
}

}  // namespace kestav::cp437
