// SPDX-License-Identifier: GPL-3.0-or-later
// The key decoder: terminal bytes in, PC key texts out, with the escape
// time deciding between a lone ESC and a sequence.
#include "platform/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/services.h"

namespace kestav {
namespace {

using Keys = std::vector<std::string>;
// The decoder is told the time by its caller, so these tests pass invented times and never wait.
constexpr Nanos kMs = 1'000'000;
const std::string kEscKey = "\x1b";

// Here n counts from 1 while fkey_scan() counts from 0: F(1) asks for fkey_scan(0) and becomes CHR
// 0 followed by 0x3b.
std::string F(int n) {
  return key::ext(key::fkey_scan(n - 1));
}
// An extended key is a text of two bytes, CHR 0 and the scan code, so X(72) is "\0H".
std::string X(int scan) {
  return key::ext(scan);
}

// Feeds the bytes in one go and lets the escape time pass.
Keys decode(std::string_view bytes) {
  // Each call has a decoder of its own, so a half-read sequence or a set break flag cannot leak
  // into the next case.
  KeyDecoder d;
  d.feed(bytes, 0);
  // The bytes came at time 0, so this is exactly the latest deadline they can set, and the
  // deadline itself counts as passed. Without this call an ESC at the end of the bytes would stay
  // pending.
  d.expire(KeyDecoder::kEscapeTime);
  Keys out;
  // take_keys() appends to the list and empties the decoder; it does not clear what the list
  // already holds.
  d.take_keys(out);
  return out;
}

// Hex for failure messages: key texts are mostly unprintable.
std::string hex(const Keys& ks) {
  std::string s;
  char buf[4];
  for (const auto& k : ks) {
    // The brackets keep key boundaries visible: two keys print as [c3][28], one key of the same
    // bytes as [c328].
    s += "[";
    // Unsigned, because a negative char would be widened with leading ones: 0xe9 would print as
    // ffffffe9, cut to "fff" by the buffer.
    for (unsigned char c : k) {
      std::snprintf(buf, sizeof buf, "%02x", c);
      s += buf;
    }
    s += "]";
  }
  return s;
}

struct Case {
  const char* what;
  // A std::string and not a char pointer, since a case may hold a zero byte.
  std::string bytes;
  Keys keys;
};

void check(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    const Keys got = decode(c.bytes);
    // EXPECT and not ASSERT, so that one wrong row does not hide the rows after it.
    EXPECT_EQ(got, c.keys) << c.what << ": got " << hex(got) << ", want " << hex(c.keys);
  }
}

TEST(KeyDecoder, OrdinaryKeysAndControlCodes) {
  // The zero-byte case gives its length, 3, because a plain literal would end at the zero and feed
  // only "a". The zero is dropped, as a key text starting with CHR 0 means an extended key.
  check({
      {"letters", "aZ9 ~", {"a", "Z", "9", " ", "~"}},
      {"DEL is Backspace", "\x7f", {"\x08"}},
      {"BS is Backspace", "\x08", {"\x08"}},
      {"CR is Enter", "\r", {"\r"}},
      {"LF is Enter", "\n", {"\r"}},
      {"TAB", "\t", {"\t"}},
      {"CTRL-B", "\x02", {"\x02"}},
      {"CTRL-C is a plain key", "\x03", {"\x03"}},
      {"other control codes pass", "\x01\x1a\x1d\x1f", {"\x01", "\x1a", "\x1d", "\x1f"}},
      {"NUL would look like an extended key", std::string("a\0b", 3), {"a", "b"}},
  });
}

TEST(KeyDecoder, BreakKeySetsTheFlagAndIsNoKey) {
  KeyDecoder d;
  EXPECT_FALSE(d.break_pressed());
  // The literal is split because \x takes every hex digit that follows: "\x1cb" would be read as
  // one escape.
  d.feed(
      "a\x1c"
      "b",
      0);
  EXPECT_TRUE(d.break_pressed());
  // The break byte leaves no gap and discards nothing: the key before it and the key after it both
  // come through.
  EXPECT_EQ(d.keys(), (Keys{"a", "b"}));
  d.feed("c", 1);
  EXPECT_TRUE(d.break_pressed()) << "the flag stays set";
}

TEST(KeyDecoder, FunctionKeysOfEveryTerminalKind) {
  check({
      // xterm and VT220 PF keys
      {"SS3 P", "\x1bOP", {F(1)}},
      {"SS3 Q", "\x1bOQ", {F(2)}},
      {"SS3 R", "\x1bOR", {F(3)}},
      {"SS3 S", "\x1bOS", {F(4)}},
      // VT220, rxvt, PuTTY
      {"CSI 11~", "\x1b[11~", {F(1)}},
      {"CSI 12~", "\x1b[12~", {F(2)}},
      {"CSI 13~", "\x1b[13~", {F(3)}},
      {"CSI 14~", "\x1b[14~", {F(4)}},
      // Linux console
      {"CSI [A", "\x1b[[A", {F(1)}},
      {"CSI [B", "\x1b[[B", {F(2)}},
      {"CSI [C", "\x1b[[C", {F(3)}},
      {"CSI [D", "\x1b[[D", {F(4)}},
      {"CSI [E", "\x1b[[E", {F(5)}},
      // everybody: F5-F12 skip 16 and 22
      {"F5", "\x1b[15~", {F(5)}},
      {"F6", "\x1b[17~", {F(6)}},
      {"F7", "\x1b[18~", {F(7)}},
      {"F8", "\x1b[19~", {F(8)}},
      {"F9", "\x1b[20~", {F(9)}},
      {"F10", "\x1b[21~", {F(10)}},
      {"F11", "\x1b[23~", {F(11)}},
      {"F12", "\x1b[24~", {F(12)}},
  });
  // The tables above build their expected keys with F(), so the real codes are pinned here. F1 to
  // F10 run from 0x3b to 0x44, but F11 and F12 are 0x85 and 0x86, not the next two numbers. The
  // length 2 is needed because the texts start with a zero byte.
  EXPECT_EQ(F(1), std::string("\0\x3b", 2));
  EXPECT_EQ(F(10), std::string("\0\x44", 2));
  EXPECT_EQ(F(11), std::string("\0\x85", 2));
  EXPECT_EQ(F(12), std::string("\0\x86", 2));
}

TEST(KeyDecoder, CursorAndEditingKeys) {
  // The X() numbers are decimal scan codes. The keypad finals are the wanted character plus 0x40:
  // p (0x70) stands for 0 (0x30), k (0x6b) for + (0x2b), and M (0x4d) for Enter (0x0d).
  check({
      {"Up CSI", "\x1b[A", {X(72)}},
      {"Down CSI", "\x1b[B", {X(80)}},
      {"Right CSI", "\x1b[C", {X(77)}},
      {"Left CSI", "\x1b[D", {X(75)}},
      {"Up SS3", "\x1bOA", {X(72)}},
      {"Down SS3", "\x1bOB", {X(80)}},
      {"Right SS3", "\x1bOC", {X(77)}},
      {"Left SS3", "\x1bOD", {X(75)}},
      {"rxvt Shift-Up", "\x1b[a", {X(72)}},
      {"rxvt Ctrl-Left", "\x1bOd", {X(75)}},
      {"Home xterm", "\x1b[H", {X(71)}},
      {"Home SS3", "\x1bOH", {X(71)}},
      {"Home VT220", "\x1b[1~", {X(71)}},
      {"Home rxvt", "\x1b[7~", {X(71)}},
      {"End xterm", "\x1b[F", {X(79)}},
      {"End SS3", "\x1bOF", {X(79)}},
      {"End VT220", "\x1b[4~", {X(79)}},
      {"End rxvt", "\x1b[8~", {X(79)}},
      {"Ins", "\x1b[2~", {X(82)}},
      {"Del", "\x1b[3~", {X(83)}},
      {"PgUp", "\x1b[5~", {X(73)}},
      {"PgDn", "\x1b[6~", {X(81)}},
      {"Shift-TAB", "\x1b[Z", {X(15)}},
      {"keypad Enter", "\x1bOM", {"\r"}},
      {"keypad digits and signs", "\x1bOp\x1bOy\x1bOk\x1bOn", {"0", "9", "+", "."}},
  });
}

TEST(KeyDecoder, ModifiersAreStrippedToThePlainKey) {
  // xterm's modifier is 1 plus a sum of Shift 1, Alt 2 and Ctrl 4, so 7 is Ctrl-Alt. rxvt changes
  // the final byte instead: $ for Shift, ^ for Ctrl, @ for both.
  check({
      {"xterm Shift-F1", "\x1b[1;2P", {F(1)}},
      {"xterm Ctrl-F4", "\x1b[1;5S", {F(4)}},
      {"xterm Shift-F5", "\x1b[15;2~", {F(5)}},
      {"xterm Ctrl-Alt-F12", "\x1b[24;7~", {F(12)}},
      {"xterm Ctrl-Up", "\x1b[1;5A", {X(72)}},
      {"xterm Shift-End", "\x1b[1;2F", {X(79)}},
      {"xterm Shift-Del", "\x1b[3;2~", {X(83)}},
      {"old xterm Shift-F1", "\x1bO2P", {F(1)}},
      {"SS3 with 1;mod", "\x1bO1;5Q", {F(2)}},
      {"rxvt Ctrl-F1", "\x1b[11^", {F(1)}},
      {"rxvt Shift-Ins", "\x1b[2$", {X(82)}},
      {"rxvt Ctrl-Shift-Home", "\x1b[7@", {X(71)}},
      {"sub-parameters", "\x1b[1:2A", {X(72)}},
  });
}

TEST(KeyDecoder, UnknownSequencesAreDroppedWhole) {
  // No byte of an unknown sequence may leak out as typed text, and the keys after it must still be
  // read. A byte that cannot belong to the sequence, such as Enter, ESC or DEL, ends it and is
  // then handled in its own right.
  check({
      {"unused number", "\x1b[99~x", {"x"}},
      {"F13 and up", "\x1b[25~\x1b[34~", {}},
      {"device attributes reply", "\x1b[?1;2c", {}},
      {"SGR mouse report", "\x1b[<0;10;5M", {}},
      {"cursor position report", "\x1b[12;40R", {}},
      {"modifyOtherKeys", "\x1b[27;5;13~", {}},
      {"bracketed paste marks", "\x1b[200~hi\x1b[201~", {"h", "i"}},
      {"keypad centre", "\x1b[E\x1bOE\x1b[G", {}},
      {"unknown SS3", "\x1bOz", {}},
      {"intermediate byte", "\x1b[1 q", {}},
      {"Linux console unknown", "\x1b[[Z", {}},
      {"sequence broken by Enter keeps Enter", "\x1b[1\r", {"\r"}},
      {"sequence broken by ESC starts anew", "\x1b[1\x1b[A", {X(72)}},
      {"overlong sequence", "\x1b[" + std::string(40, '1') + "~a", {"a"}},
      {"overlong sequence broken by Enter", "\x1b[" + std::string(40, '1') + "\r", {"\r"}},
      {"DEL inside", "\x1b[1\x7f", {"\x08"}},
  });
}

TEST(KeyDecoder, EscFollowedByAnOrdinaryByteIsEscThenTheByte) {
  // Alt-x and a quick ESC then x are the same bytes, so both give two keys. In ESC ESC the first
  // comes out when the second arrives; the second may itself start a sequence and waits for the
  // escape time.
  check({
      {"Alt-x", "\x1bx", {kEscKey, "x"}},
      {"ESC ESC", "\x1b\x1b", {kEscKey, kEscKey}},
      {"ESC then a sequence", "\x1b\x1b[A", {kEscKey, X(72)}},
      {"ESC then Enter", "\x1b\r", {kEscKey, "\r"}},
      {"ESC then break", "\x1b\x1c", {kEscKey}},
  });
}

TEST(KeyDecoder, LoneEscComesOutWhenTheEscapeTimeHasPassed) {
  KeyDecoder d;
  EXPECT_EQ(d.deadline(), std::nullopt);
  d.feed("\x1b", 1000 * kMs);
  EXPECT_TRUE(d.keys().empty());
  // ASSERT, since the next line dereferences the optional and must not run without a value.
  ASSERT_TRUE(d.deadline());
  EXPECT_EQ(*d.deadline(), 1000 * kMs + KeyDecoder::kEscapeTime);
  d.expire(*d.deadline() - 1);
  EXPECT_TRUE(d.keys().empty()) << "not before the deadline";
  d.expire(*d.deadline());
  EXPECT_EQ(d.keys(), (Keys{kEscKey}));
  EXPECT_EQ(d.deadline(), std::nullopt);
}

TEST(KeyDecoder, ByteArrivingAfterTheDeadlineDoesNotJoinTheSequence) {
  KeyDecoder d;
  d.feed("\x1b", 0);
  // feed() has to check the old deadline before it takes new bytes; otherwise a caller late with
  // expire() would turn these three typed keys into Up.
  d.feed("[A", 100 * kMs);  // nobody called expire() in between
  EXPECT_EQ(d.keys(), (Keys{kEscKey, "[", "A"}));
}

TEST(KeyDecoder, SequenceSplitAcrossFeedsWithinTheEscapeTime) {
  // Each byte restarts the escape time, so a sequence trickling in over a
  // slow line is not cut as long as no single gap is too long.
  KeyDecoder d;
  d.feed("\x1b", 0);
  d.feed("[", 20 * kMs);
  // This is 40 ms after the ESC but only 20 ms after the last byte, so the sequence must survive
  // it.
  d.expire(40 * kMs);
  d.feed("1", 40 * kMs);
  d.feed("5", 60 * kMs);
  d.expire(80 * kMs);
  d.feed("~", 80 * kMs);
  EXPECT_EQ(d.keys(), (Keys{F(5)}));
  EXPECT_EQ(d.deadline(), std::nullopt);

  Keys out;
  d.take_keys(out);
  // The clock goes back to 0 here, which does no harm because no deadline is pending.
  d.feed("\x1bO", 0);
  // One feed can finish a sequence and begin the next: P completes F1, and the ESC [ after it
  // waits for the B.
  d.feed("P\x1b[", 1 * kMs);
  d.feed("B", 2 * kMs);
  d.take_keys(out);
  EXPECT_EQ(out, (Keys{F(5), F(1), X(80)}));
  EXPECT_TRUE(d.keys().empty());
}

TEST(KeyDecoder, UnfinishedSequenceAtTheDeadline) {
  // ESC [ and ESC O are short enough to have been typed, so they come out as keys. Once a further
  // byte has followed, the input is taken for a damaged sequence and nothing comes out.
  check({
      {"ESC [ typed by hand", "\x1b[", {kEscKey, "["}},
      {"ESC O typed by hand", "\x1bO", {kEscKey, "O"}},
      {"cut-off sequence is dropped", "\x1b[15", {}},
      {"cut-off Linux F-key", "\x1b[[", {}},
      {"cut-off SS3 modifier", "\x1bO5", {}},
      {"cut-off overlong sequence", "\x1b[" + std::string(40, '2'), {}},
  });
}

TEST(KeyDecoder, ResetForgetsAHalfReadSequence) {
  KeyDecoder d;
  d.feed("\x1b[1", 0);
  d.reset();
  EXPECT_EQ(d.deadline(), std::nullopt);
  d.feed("5~", 1);
  // Without the reset the bytes would join up to ESC [15~ and give F5. The forgotten part does not
  // come out as keys either.
  EXPECT_EQ(d.keys(), (Keys{"5", "~"}));
}

TEST(KeyDecoder, Utf8MapsToCodePage437) {
  // No code page is set here, so this is the decoder's default. The arrow, note and house glyphs
  // sit at 0x1b, 0x0d and 0x7f in code page 437; passed on, they would act as ESC, Enter and DEL.
  check({
      {"not sign", "\xc2\xac", {"\xaa"}},
      {"e acute", "\xc3\xa9", {"\x82"}},
      {"pound, yen", "\xc2\xa3\xc2\xa5", {"\x9c", "\x9d"}},
      {"box drawing", "\xe2\x94\x80\xe2\x95\x94", {"\xc4", "\xc9"}},
      {"no-break space", "\xc2\xa0", {"\xff"}},
      {"euro has no code",
       "\xe2\x82\xac"
       "a",
       {"a"}},
      {"emoji has no code",
       "\xf0\x9f\x98\x80"
       "b",
       {"b"}},
      {"glyphs of control codes act as no key", "\xe2\x86\x90\xe2\x99\xaa\xe2\x8c\x82", {}},
      {"ASCII between", "x\xc3\xbcy", {"x", "\x81", "y"}},
  });
}

// Typed characters in the station's other code pages: UTF-8 as its bytes,
// latin1 as its byte; ¬ stays the clear key in each, and what the code
// page cannot hold is dropped.
TEST(KeyDecoder, TypedTextInTheStationsCodePage) {
  struct CpCase {
    CodePage cp;
    const char* what;
    std::string bytes;
    Keys keys;
  };
  // The clear key is the byte 0xaa in each code page. In Latin-1 that byte is also the feminine
  // ordinal, so typing that character gives no key. In UTF-8 a key text can be several bytes long,
  // but it is still one key.
  const CpCase cases[] = {
      {CodePage::Utf8, "e acute", "\xc3\xa9", {"\xc3\xa9"}},
      {CodePage::Utf8, "euro and a wide one", "\xe2\x82\xac\xe4\xb8\xad", {"\xe2\x82\xac", "\xe4\xb8\xad"}},
      {CodePage::Utf8, "emoji", "\xf0\x9f\x98\x80", {"\xf0\x9f\x98\x80"}},
      {CodePage::Utf8, "not sign is the clear key", "\xc2\xac", {"\xaa"}},
      {CodePage::Utf8, "a C1 control", "\xc2\x85", {}},
      {CodePage::Utf8, "ASCII and keys as ever", "a\r\x7f\x1b[A", {"a", "\r", "\x08", X(72)}},
      {CodePage::Utf8, "not UTF-8 passes as itself", "\xc3(", {"\xc3", "("}},
      {CodePage::Latin1, "e acute", "\xc3\xa9", {"\xe9"}},
      {CodePage::Latin1, "euro of Windows-1252", "\xe2\x82\xac", {"\x80"}},
      {CodePage::Latin1, "not sign is the clear key", "\xc2\xac", {"\xaa"}},
      {CodePage::Latin1, "feminine ordinal would be the clear key", "\xc2\xaa", {}},
      {CodePage::Latin1, "o double acute has no byte", "\xc5\x91z", {"z"}},
      {CodePage::Cp437, "e acute", "\xc3\xa9", {"\x82"}},
  };
  for (const CpCase& c : cases) {
    KeyDecoder d;
    // decode() sets no code page, so this loop repeats its steps with the page set before the
    // first byte.
    d.set_code_page(c.cp);
    d.feed(c.bytes, 0);
    d.expire(KeyDecoder::kEscapeTime);
    Keys got;
    d.take_keys(got);
    EXPECT_EQ(got, c.keys) << c.what << ": got " << hex(got) << ", want " << hex(c.keys);
  }
}

TEST(KeyDecoder, BytesThatAreNotUtf8PassAsThemselves) {
  // Each rejected byte becomes a key of its own. Some rows have the right shape but a forbidden
  // value: e0 80 af is a slash spelt in three bytes, ed a0 80 is U+D800, and f4 90 80 80 is
  // U+110000.
  check({
      {"Latin-1 e acute alone", "\xe9", {"\xe9"}},
      {"lead then ASCII", "\xc3(", {"\xc3", "("}},
      {"stray continuation", "\x80\xbf", {"\x80", "\xbf"}},
      {"never in UTF-8", "\xc0\xc1\xf5\xff", {"\xc0", "\xc1", "\xf5", "\xff"}},
      {"overlong slash", "\xc0\xaf", {"\xc0", "\xaf"}},
      {"overlong three-byte", "\xe0\x80\xaf", {"\xe0", "\x80", "\xaf"}},
      {"surrogate", "\xed\xa0\x80", {"\xed", "\xa0", "\x80"}},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", {"\xf4", "\x90", "\x80", "\x80"}},
      {"truncated then ESC sequence", "\xe2\x94\x1b[A", {"\xe2", "\x94", X(72)}},
      {"truncated then Enter", "\xc3\r", {"\xc3", "\r"}},
  });
}

TEST(KeyDecoder, Utf8SplitAcrossFeeds) {
  KeyDecoder d;
  d.feed("\xe2", 0);
  d.feed("\x94", 10 * kMs);
  EXPECT_TRUE(d.keys().empty());
  // A half-read character runs on a deadline just as an escape sequence does. The third byte
  // completes U+2502, which is 0xb3 in code page 437.
  ASSERT_TRUE(d.deadline());
  d.feed("\x82", 20 * kMs);
  EXPECT_EQ(d.keys(), (Keys{"\xb3"}));

  KeyDecoder late;
  late.feed("\xc2", 0);
  late.feed("\xac", 100 * kMs);
  EXPECT_EQ(late.keys(), (Keys{"\xc2", "\xac"})) << "a lead byte left alone passes as itself";
}

TEST(KeyDecoder, SequencesAddedAtRunTime) {
  KeyDecoder d;
  d.add_sequence("\x1b[25~", F(3));  // a new one (hypothetical terminfo kf3)
  d.add_sequence("\x1bOp", X(82));   // replaces keypad 0
  d.add_sequence("\x1b!ab", F(12));  // not CSI/SS3 shaped
  d.add_sequence("a", F(1));         // not an escape sequence: ignored
  d.feed("\x1b[25~\x1bOp\x1b!aba", 0);
  // This follows the added sequence for three bytes and then departs from it, so all four bytes
  // must come out as keys. The next feed stops partway, and expire() releases its two bytes.
  d.feed("\x1b!ax", 1);
  d.feed("\x1b!", 2);
  d.expire(2 + KeyDecoder::kEscapeTime);
  EXPECT_EQ(d.keys(), (Keys{F(3), X(82), F(12), "a", kEscKey, "!", "a", "x", kEscKey, "!"})) << hex(d.keys());
  // Modified forms of an added CSI ~ key reduce to it as well.
  KeyDecoder e;
  e.add_sequence("\x1b[25~", F(3));
  // The modifier 2 is stripped first, leaving 25, which then finds the added key.
  e.feed("\x1b[25;2~", 0);
  EXPECT_EQ(e.keys(), (Keys{F(3)}));
}

TEST(KeyDecoder, EveryByteStreamEndsIdleAfterTheEscapeTime) {
  // Whatever arrives, once the escape time has passed nothing is left
  // pending and no key text is empty or a bare CHR 0.
  uint32_t state = 12345;
  for (int round = 0; round < 2000; ++round) {
    KeyDecoder d;
    std::string bytes;
    const int n = 1 + round % 12;
    for (int i = 0; i < n; ++i) {
      state = state * 1103515245u + 12345u;
      // The top byte is used because the low bits of such a generator repeat after very few steps.
      const uint8_t pick = static_cast<uint8_t>(state >> 24);
      // favour the bytes that matter to sequences
      const char interesting[] = {'\x1b', '[', 'O', '1', ';', '~', 'A', 'P', '\xc3', '\xa9', '\x1c'};
      // The lowest bit chooses between the list and the raw byte, and the other seven choose the
      // entry: 0x2b is odd, 0x2b >> 1 is 21, and 21 % 11 is 10, the break byte.
      bytes += (pick & 1) ? interesting[(pick >> 1) % sizeof interesting] : static_cast<char>(pick);
    }
    d.feed(bytes, 0);
    d.expire(KeyDecoder::kEscapeTime);
    EXPECT_EQ(d.deadline(), std::nullopt) << round;
    for (const auto& k : d.keys()) {
      ASSERT_FALSE(k.empty());
      if (k[0] == '\0') {
        ASSERT_EQ(k.size(), 2u);
      } else {
        // One byte is enough only in the default code page; with UTF-8 set, a key could be longer.
        ASSERT_EQ(k.size(), 1u);
      }
    }
  }
}

}  // namespace
}  // namespace kestav
