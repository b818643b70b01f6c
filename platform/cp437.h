// SPDX-License-Identifier: GPL-3.0-or-later
// Code page 437: the character set of the screen model.
//
// Every one of the 256 codes has a glyph, control codes included (CR shows
// as a quaver, ESC as a left arrow), because the program prints control
// characters as glyphs rather than interpreting them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestav::cp437 {

// Unicode code point shown for a CP437 byte.
char32_t to_unicode(uint8_t c);

// CP437 byte for a typed Unicode character, if the code page has one.
std::optional<uint8_t> from_unicode(char32_t u);

// Appends the UTF-8 encoding of a code point.
void append_utf8(std::string& out, char32_t u);

// UTF-8 text (a file name of this system) as CP437 bytes for the screen:
// a character the code page lacks, and a byte that is no valid UTF-8,
// shows as '?'.
std::string from_utf8(std::string_view text);

}  // namespace kestav::cp437
