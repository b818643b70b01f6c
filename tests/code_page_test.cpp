// SPDX-License-Identifier: GPL-3.0-or-later
// Code pages: their names, the glyph table, decoding with sequences cut at
// every point between two reads, the screen model holding what the table
// says, and the counting and editing of typed text.
#include "platform/code_page.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/received_text.h"
#include "platform/cp437.h"

namespace kestav {
namespace {

using namespace std::string_literals;

bool operator==(const Glyph& a, const Glyph& b) {
  return a.ch == b.ch && a.uni == b.uni;
}

std::string show(const std::vector<Glyph>& gs) {
  std::string out;
  for (const Glyph& g : gs)
    out += "[" + std::to_string(g.ch) + (g.uni ? "/" + std::to_string(g.uni) : "") + "]";
  return out;
}

struct Collect {
  std::vector<Glyph> glyphs;
  void run(std::string_view ascii) {
    for (const char c : ascii) glyphs.push_back(Glyph{static_cast<uint8_t>(c)});
  }
  void byte(uint8_t b) { glyphs.push_back(Glyph{b}); }
  void character(char32_t u) { glyphs.push_back(glyph_for(u)); }
};

TEST(CodePage, NamesInAnyCaseAndNothingElse) {
  struct Case {
    const char* name;
    std::optional<CodePage> cp;
  };
  const Case cases[] = {
      {"cp437", CodePage::Cp437},         {"CP437", CodePage::Cp437},
      {"utf-8", CodePage::Utf8},          {"UTF-8", CodePage::Utf8},
      {"utf8", CodePage::Utf8},           {"latin1", CodePage::Latin1},
      {"Latin-1", CodePage::Latin1},      {"ISO-8859-1", CodePage::Latin1},
      {"windows-1252", CodePage::Latin1}, {"", std::nullopt},
      {"utf-16", std::nullopt},           {"latin2", std::nullopt},
      {" utf-8", std::nullopt},           {"ascii", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(code_page_named(c.name), c.cp) << c.name;
}

TEST(CodePage, GlyphTable) {
  struct Case {
    char32_t u;
    Glyph g;
  };
  const Case cases[] = {
      {U'A', {'A'}},
      {0x00E9, {0x82}},              // é is in code page 437
      {0x263A, {0x01}},              // ☺ is its glyph of byte 1
      {0x00A0, {0xFF}},              // no-break space
      {0x2302, {0x7F}},              // ⌂
      {0x20AC, {kStandIn, 0x20AC}},  // €: one cell, not in code page 437
      {0x0151, {kStandIn, 0x0151}},  // ő
      {0x0416, {kStandIn, 0x0416}},  // Ж
      {0xFFFD, {kStandIn, 0xFFFD}},  // the replacement character is one cell
      {0x4E2D, {kStandIn}},          // 中: two cells
      {0xAC00, {kStandIn}},          // 가: two cells
      {0xFF21, {kStandIn}},          // fullwidth A
      {0x0301, {kStandIn}},          // combining acute: no cell of its own
      {0x200B, {kStandIn}},          // zero-width space
      {0x0085, {kStandIn}},          // a C1 control
      {0xE000, {kStandIn}},          // private use
      {0x1F600, {kStandIn}},         // beyond 16 bits (an emoji, two cells)
      {0x10348, {kStandIn}},         // beyond 16 bits, one cell elsewhere
  };
  for (const Case& c : cases) {
    const Glyph g = glyph_for(c.u);
    EXPECT_TRUE(g == c.g) << std::hex << static_cast<uint32_t>(c.u) << ": " << show({g});
  }
  // Every glyph of code page 437 comes back as its own byte.
  for (int b = 32; b < 256; ++b) {
    const auto byte = static_cast<uint8_t>(b);
    EXPECT_TRUE(glyph_for(cp437::to_unicode(byte)) == Glyph{byte}) << b;
  }
}

struct DecodeCase {
  const char* what;
  CodePage cp;
  std::string bytes;
  std::vector<Glyph> glyphs;
};

const std::vector<DecodeCase>& decode_cases() {
  static const std::vector<DecodeCase> cases = {
      {"ASCII and control bytes", CodePage::Utf8, "a\x01\x1b\x7f"s, {{'a'}, {1}, {0x1b}, {0x7f}}},
      {"two bytes", CodePage::Utf8, "\xc3\xa9", {{0x82}}},
      {"three bytes", CodePage::Utf8, "x\xe2\x82\xacy", {{'x'}, {kStandIn, 0x20AC}, {'y'}}},
      {"four bytes", CodePage::Utf8, "\xf0\x9f\x98\x80!", {{kStandIn}, {'!'}}},
      {"wide", CodePage::Utf8, "\xe4\xb8\xad", {{kStandIn}}},
      {"a lone continuation byte", CodePage::Utf8, "\xa9z", {{0xa9}, {'z'}}},
      {"a lead broken off by ASCII", CodePage::Utf8, "\xc3(", {{0xc3}, {'('}}},
      {"a lead broken off by a lead", CodePage::Utf8, "\xe2\x82\xc3\xa9", {{0xe2}, {0x82}, {0x82}}},
      {"overlong", CodePage::Utf8, "\xc0\xaf\xe0\x80\xaf", {{0xc0}, {0xaf}, {0xe0}, {0x80}, {0xaf}}},
      {"a surrogate", CodePage::Utf8, "\xed\xa0\x80", {{0xed}, {0xa0}, {0x80}}},
      {"beyond U+10FFFF", CodePage::Utf8, "\xf4\x90\x80\x80", {{0xf4}, {0x90}, {0x80}, {0x80}}},
      {"bytes that start nothing", CodePage::Utf8, "\xf5\xff\xfe", {{0xf5}, {0xff}, {0xfe}}},
      {"latin1", CodePage::Latin1, "\xe9\xac\xa0\xff", {{0x82}, {0xaa}, {0xff}, {0x98}}},
      {"windows-1252",
       CodePage::Latin1,
       "\x80\x99\x81\x9d",
       {{kStandIn, 0x20AC}, {kStandIn, 0x2122}, {0x81}, {0x9d}}},
      {"latin1 without code page 437", CodePage::Latin1, "\xa9\xc0", {{kStandIn, 0xA9}, {kStandIn, 0xC0}}},
      {"cp437", CodePage::Cp437, "\xc3\xa9\x80", {{0xc3}, {0xa9}, {0x80}}},
  };
  return cases;
}

TEST(CodePage, DecodingIsTheSameCutAtEveryPoint) {
  for (const DecodeCase& c : decode_cases()) {
    for (size_t cut = 0; cut <= c.bytes.size(); ++cut) {
      for (size_t cut2 = cut; cut2 <= c.bytes.size(); ++cut2) {
        TextDecoder d(c.cp);
        Collect out;
        d.decode(std::string_view(c.bytes).substr(0, cut), out);
        d.decode(std::string_view(c.bytes).substr(cut, cut2 - cut), out);
        d.decode(std::string_view(c.bytes).substr(cut2), out);
        d.flush(out);
        EXPECT_EQ(show(out.glyphs), show(c.glyphs)) << c.what << ", cut at " << cut << " and " << cut2;
        EXPECT_FALSE(d.pending());
      }
    }
  }
}

TEST(CodePage, AnUnfinishedSequenceWaitsAndFlushesAsItsBytes) {
  TextDecoder d(CodePage::Utf8);
  Collect out;
  d.decode("a\xe2\x82", out);
  EXPECT_EQ(show(out.glyphs), show({{'a'}}));
  EXPECT_TRUE(d.pending());
  d.flush(out);
  EXPECT_EQ(show(out.glyphs), show({{'a'}, {0xe2}, {0x82}}));
  d.decode("\xc3", out);
  d.reset();
  d.decode("\xa9", out);
  EXPECT_EQ(show(out.glyphs), show({{'a'}, {0xe2}, {0x82}, {0xa9}})) << "reset forgets what waited";
}

// The screen model holds what the glyph table says, and a copy of the
// cells keeps it.
TEST(CodePage, TheScreenHoldsTheGlyphs) {
  for (const DecodeCase& c : decode_cases()) {
    Screen s;
    s.set_colors(14, 1);
    put_text(s, c.bytes, c.cp);
    ASSERT_EQ(s.cursor_col(), static_cast<int>(c.glyphs.size()) + 1) << c.what << ": one cell a character";
    for (size_t i = 0; i < c.glyphs.size(); ++i) {
      EXPECT_TRUE(s.glyph_at(1, static_cast<int>(i) + 1) == c.glyphs[i]) << c.what << " at " << i;
      EXPECT_EQ(s.at(1, static_cast<int>(i) + 1).attr, 0x1E);
    }
  }
  Screen s;
  put_text(s, "\xe2\x82\xac", CodePage::Utf8);
  const Screen::Cells copy = s.cells();
  s.clear();
  EXPECT_EQ(s.char_at(1, 1), 0) << "a cleared cell holds its byte alone";
  s.set_cells(copy);
  EXPECT_TRUE(s.glyph_at(1, 1) == (Glyph{kStandIn, 0x20AC}));
  EXPECT_EQ(s.at(1, 1), (Cell{kStandIn, 0x07}));
  // Only the code page 437 byte is in the 4000-byte image.
  EXPECT_EQ(s.image()[0], kStandIn);
  EXPECT_EQ(s.row_text(1)[0], static_cast<char>(kStandIn));
}

TEST(CodePage, TextAsUtf8KeepsEveryCharacterAndByte) {
  EXPECT_EQ(utf8_text("a\xc3\xa9\xe4\xb8\xad\xcc\x81\xff\r", CodePage::Utf8),
            "a\u00e9\u4e2d\u0301\u00a0\u266a");
  EXPECT_EQ(utf8_text("\xe9\x80\x81", CodePage::Latin1), "\u00e9\u20ac\u00fc");
  EXPECT_EQ(utf8_text("\x82\x01", CodePage::Cp437), "\u00e9\u263a");
  EXPECT_EQ(utf8_text("\xe2\x82", CodePage::Utf8), "\u0393\u00e9") << "an unfinished sequence as its bytes";
}

// The characters beyond code page 437 live beside the cells: they move
// when the viewport scrolls, go when a cell is written or cleared, and a
// screen that no longer shows any equals one that never had them.
TEST(CodePage, CharactersBeyondCodePage437StayWithTheirCells) {
  const Glyph euro{kStandIn, 0x20AC};
  Screen s;
  s.set_viewport(1, 4, 80, 21);
  s.locate(18, 5);
  s.put_glyph(euro);
  EXPECT_TRUE(s.has_chars());
  s.newline();
  EXPECT_EQ(s.char_at(20, 5), 0x20AC) << "scrolled up with its cell";
  EXPECT_EQ(s.char_at(21, 5), 0);
  s.set_viewport(3, 4, 78, 21);  // a window narrower than the screen scrolls row by row
  s.locate(18, 1);
  s.newline();
  EXPECT_EQ(s.char_at(19, 5), 0x20AC);

  Screen t = s;
  t.locate(16, 3);
  t.put('x');
  EXPECT_EQ(t.char_at(19, 5), 0) << "a byte over it";
  t = s;
  t.locate(16, 1);
  t.put_run("abc");
  EXPECT_EQ(t.char_at(19, 5), 0) << "a run over it";
  t = s;
  t.clear();
  EXPECT_EQ(t.char_at(19, 5), 0) << "cleared";
  t = s;
  t.set_image(s.image());
  EXPECT_FALSE(t.has_chars()) << "the 4000-byte image has only the bytes";
  t.put_back_cells(s.cells(), 19, 1, 80);
  EXPECT_TRUE(t == s) << "the row put back from a copy";

  Screen a, b;
  b.put_glyph(euro);
  b.locate(1, 1);
  b.put('x');
  a.put('x');
  EXPECT_TRUE(a == b) << "no character left: the same screen";
  b.locate(1, 1);
  b.put_glyph(euro);
  EXPECT_FALSE(a == b);
}

TEST(CodePage, CountingAndDroppingTheLastCharacter) {
  struct Case {
    CodePage cp;
    std::string text;
    size_t chars, without_last;
  };
  const Case cases[] = {
      {CodePage::Utf8, "", 0, 0},
      {CodePage::Utf8, "ab", 2, 1},
      {CodePage::Utf8, "a\xc3\xa9", 2, 1},
      {CodePage::Utf8, "\xe2\x82\xac", 1, 0},
      {CodePage::Utf8, "x\xf0\x9f\x98\x80", 2, 1},
      {CodePage::Utf8, "\xc3\xa9\xa9", 2, 2},  // a stray continuation byte is a character of its own
      {CodePage::Utf8, "a\xe2\x82", 3, 2},     // so is each byte of a broken-off sequence
      {CodePage::Utf8, "\x80\x80\x80\x80", 4, 3},
      {CodePage::Latin1, "\xe9\xe9", 2, 1},
      {CodePage::Cp437, "\xc3\xa9", 2, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(char_count(c.text, c.cp), c.chars) << c.text;
    EXPECT_EQ(without_last_char(c.text, c.cp), c.without_last) << c.text;
  }
}

TEST(CodePage, PrintTextCountsCharactersForTheRowRule) {
  // 70 characters of two bytes each fit the rest of an 80-column row after
  // 10 columns: they stay on the row, as 70 bytes of code page 437 would.
  std::string text;
  for (int i = 0; i < 70; ++i) text += "\xc3\xa9";
  Screen s;
  s.locate(1, 11);
  print_text(s, text, CodePage::Utf8);
  EXPECT_EQ(s.cursor_row(), 1);
  EXPECT_EQ(s.at(1, 11).ch, 0x82);
  // 75 do not: they start on the next row.
  Screen t;
  t.locate(1, 11);
  print_text(t, text + std::string(10, 'x'), CodePage::Utf8);
  EXPECT_EQ(t.at(2, 1).ch, 0x82);
  EXPECT_EQ(t.at(1, 11).ch, ' ');
}

// Received text in UTF-8 through the rules of the TNC window: a character
// cut between two reads arrives whole; a control byte breaks off a
// sequence, whose bytes show first; the rules of CR, LF, BEL, VT and FF
// hold.
TEST(CodePage, ReceivedTextKeepsItsRulesAndCharactersCutAcrossReads) {
  struct Case {
    std::string bytes;
    std::string row1;   // code page 437 bytes of the first row
    char16_t uni1 = 0;  // the first cell's character
    int beeps = 0;
  };
  const Case cases[] = {
      {"\xe2\x82\xac=1\r\n", "\xfe=1", 0x20AC},
      {"\xc3\xa9t\xc3\xa9", "\x82t\x82"},
      {"\xc3\r\xa9", "\xc3"},            // the CR breaks it off; the A9 is on the next row
      {"\xc3\a\xa9", "\xc3\xa9", 0, 1},  // so does a BEL, which beeps
      {"\xe2\x82\n\xac", "\xe2\x82\xac"},
      {"a\xc3\v\xa9\f", "a\xc3.\xa9."},
  };
  for (const Case& c : cases) {
    for (size_t cut = 0; cut <= c.bytes.size(); ++cut) {
      Screen s;
      TextDecoder d(CodePage::Utf8);
      int beeps = print_received(s, std::string_view(c.bytes).substr(0, cut), kTncWindowRules, d);
      beeps += print_received(s, std::string_view(c.bytes).substr(cut), kTncWindowRules, d);
      EXPECT_EQ(s.row_text(1).substr(0, c.row1.size() + 1), c.row1 + " ") << c.bytes << " cut at " << cut;
      EXPECT_EQ(s.char_at(1, 1), c.uni1) << c.bytes << " cut at " << cut;
      EXPECT_EQ(beeps, c.beeps);
    }
  }
}

}  // namespace
}  // namespace kestav
