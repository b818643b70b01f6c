// SPDX-License-Identifier: GPL-3.0-or-later
// YAPP packet bytes, header reading, received names and the abort-key check.
#include <gtest/gtest.h>

#include <limits>

#include "core/abort_check.h"
#include "support/kestav_fixture.h"
#include "yapp/packets.h"

namespace kestav::testing {
namespace {

using namespace std::string_literals;
namespace y = kestav::yapp;

TEST(YappPackets, TwoBytePacketsHaveTheirFixedBytes) {
  struct Case {
    const char* label;
    std::string bytes;
    std::string expected;
  };
  const Case cases[] = {
      {"SI", y::packet_si(), "\x05\x01"s}, {"RR", y::packet_rr(), "\x06\x01"s},
      {"RF", y::packet_rf(), "\x06\x02"s}, {"EF", y::packet_ef(), "\x03\x01"s},
      {"AF", y::packet_af(), "\x06\x03"s}, {"ET", y::packet_et(), "\x04\x01"s},
      {"AT", y::packet_at(), "\x06\x04"s}, {"CN", y::packet_cn(), "\x18"s},
  };
  for (const Case& c : cases) EXPECT_EQ(c.bytes, c.expected) << c.label;
}

TEST(YappPackets, HeaderCarriesNameAndDecimalLength) {
  EXPECT_EQ(y::packet_hd("TEST.TXT", 100),
            "\x01\x0dTEST.TXT\0"s
            "100\0"s);
  EXPECT_EQ(y::packet_hd("E", 0),
            "\x01\x04"
            "E\0"
            "0\0"s);
  EXPECT_EQ(y::packet_hd("C:\\DIR\\A.B", 2147483647),
            "\x01\x16"
            "C:\\DIR\\A.B\0"
            "2147483647\0"s);
}

TEST(YappPackets, HeaderTextLongerThanOneLengthByteIsRefused) {
  // Name + NUL + "7" + NUL: 252 name bytes make 255, 253 make 256.
  const auto fits = y::packet_hd(std::string(252, 'n'), 7);
  ASSERT_TRUE(fits.has_value());
  EXPECT_EQ(static_cast<uint8_t>((*fits)[1]), 255);
  EXPECT_EQ(fits->size(), 257u);
  EXPECT_FALSE(y::packet_hd(std::string(253, 'n'), 7).has_value());
}

TEST(YappPackets, DataPacketLengthByteAndBlockTotals) {
  struct Case {
    size_t size;
    uint8_t length_byte;
  };
  for (const Case c : {Case{1, 1}, Case{44, 44}, Case{255, 255}, Case{256, 0}}) {
    std::string data(c.size, '\0');
    for (size_t i = 0; i < c.size; ++i) data[i] = static_cast<char>(i * 7 + 3);
    const std::string p = y::packet_dt(data);
    EXPECT_EQ(p[0], '\x02') << c.size;
    EXPECT_EQ(static_cast<uint8_t>(p[1]), c.length_byte) << c.size;
    EXPECT_EQ(y::dt_length(static_cast<uint8_t>(p[1])), c.size);
    EXPECT_EQ(p.substr(2), data) << c.size;
  }
  struct Total {
    int64_t length, blocks;
  };
  for (const Total t :
       {Total{0, 0}, Total{1, 1}, Total{255, 1}, Total{256, 1}, Total{257, 2}, Total{300, 2}, Total{512, 2},
        Total{513, 3}, Total{-4, 0}, Total{2147483647, 8388608},
        Total{std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::max() / 256 + 1}})
    EXPECT_EQ(y::block_total(t.length), t.blocks) << t.length;
}

TEST(YappPackets, HeaderTextFieldsEndAtNulOrAtTheEnd) {
  struct Case {
    std::string text, name, length_text;
    int32_t length;
  };
  const Case cases[] = {
      {"NOTE.TXT\0"
       "300\0"s,
       "NOTE.TXT", "300", 300},
      {"NOTE.TXT\0"
       "300\0"
       "junk\0"
       "9\0"s,
       "NOTE.TXT", "300", 300},          // rest ignored
      {"NOTE.TXT"s, "NOTE.TXT", "", 0},  // no NUL at all
      {"NOTE.TXT\0"
       "42"s,
       "NOTE.TXT", "42", 42},  // second NUL missing
      {"\0"
       "17\0"s,
       "", "17", 17},  // empty name
      {""s, "", "", 0},
      {"A\0"s, "A", "", 0},
      {"A\0 1234\0"s, "A", " 1234", 1234},
  };
  for (const Case& c : cases) {
    const y::Header h = y::parse_header(c.text);
    EXPECT_EQ(h.name, c.name);
    EXPECT_EQ(h.length_text, c.length_text);
    EXPECT_EQ(h.length, c.length) << c.length_text;
  }
}

TEST(YappPackets, LengthTextIsReadAsANumberWithinInt32) {
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  struct Case {
    std::string text;
    int32_t length;
  };
  const Case cases[] = {
      {" 1234", 1234},
      {"12AB", 12},
      {"ABC", 0},
      {"", 0},
      {"0", 0},
      {"   ", 0},
      {"\t5", 0},  // only blanks are dropped
      {" +7", 7},
      {"12.5", 12},  // halves to even
      {"13.5", 14},
      {"12.6x", 13},
      {".", 0},
      {"1E3", 1000},
      {"2d2", 200},
      {"1E", 1},
      {"1E+", 1},
      {"5E-1", 0},
      {"-5", 0},
      {"2147483646", 2147483646},
      {"2147483647", kMax},
      {"2147483648", kMax},
      {"99999999999999999999", kMax},
      {std::string(253, '9'), kMax},
      {"1E99999999999", kMax},
      {"1E-99999999999", 0},
      {"0." + std::string(200, '0') + "1E200", 0},
      {"0." + std::string(200, '0') + "1E250", kMax},
      // more digits than a double holds, before and after the point
      {"." + std::string(400, '7'), 1},
      {std::string(400, '1'), kMax},
      {"1" + std::string(400, '0') + "E-400", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(y::parse_length(c.text), c.length) << '"' << c.text << '"';
}

TEST(YappPackets, HeaderOfAnyLengthReadsBackAsWritten) {
  for (int64_t n : {0LL, 1LL, 99LL, 256LL, 1000000LL, 2147483647LL}) {
    const y::Header h = y::parse_header(y::header_text("F.DAT", n));
    EXPECT_EQ(h.name, "F.DAT");
    EXPECT_EQ(h.length, n);
  }
}

TEST(YappPackets, ReceivedNameKeepsOnlyItsLastPartInASafeForm) {
  struct Case {
    std::string received, kept;
  };
  const Case cases[] = {
      // The last part.
      {"NOTE.TXT", "NOTE.TXT"},
      {"C:\\DIR\\NOTE.TXT", "NOTE.TXT"},
      {"C:NOTE.TXT", "NOTE.TXT"},
      {"c:\\NOTE.TXT", "NOTE.TXT"},
      {"../../x", "x"},
      {"/etc/passwd", "passwd"},
      {"a/b\\c", "c"},
      {"DIR\\", ""},
      {"C:", ""},
      {"..", ""},
      {".", ""},
      {"C:..", ""},
      {"x/..", ""},
      {"", ""},
      {"1:x", "1:x"},  // not a drive letter
      {"a:b:c", "b:c"},
      // No hidden file: a leading dot becomes '_', later dots stay.
      {".profile", "_profile"},
      {"../.bashrc", "_bashrc"},
      {"C:\\HOME\\.ssh", "_ssh"},
      {"...", "_.."},
      {"..x", "_.x"},
      {"a.b.c", "a.b.c"},
      // Control codes and DEL become '_', whatever their place.
      {"\x1b]0;owned\x07.TXT", "_]0;owned_.TXT"},
      {"\x1b[2J", "_[2J"},
      {"A\rB\nC\tD", "A_B_C_D"},
      {"x\x7f", "x_"},
      {"\x01\x1f", "__"},
      {"dir\x1b/ok", "ok"},  // cut first: the part before the slash goes whole
      // Code-page bytes are the sender's letters, stored in UTF-8; none of
      // them is a control (155 is the cent sign, not CSI).
      {"R\x90SUM\x90.TXT", "R\u00c9SUM\u00c9.TXT"},
      {"M\x81LLER", "M\u00fcLLER"},
      {"\x8e\x99\x9a", "\u00c4\u00d6\u00dc"},
      {"\x9b"
       "31m",
       "\u00a231m"},
      {"\xff\x80", "\u00a0\u00c7"},
      {"\xe2\x80\xae"
       "txt.exe",
       "\u0393\u00c7\u00abtxt.exe"},  // U+202E as UTF-8 is three letters here
      {"\x01\x82.TXT", "_\u00e9.TXT"},
      {".\x82", "_\u00e9"},
      // Everything printable stays as it came.
      {" !#$%&'()+,;=@[]^`{}~", " !#$%&'()+,;=@[]^`{}~"},
      {"Note 1.txt", "Note 1.txt"},
  };
  for (const Case& c : cases) EXPECT_EQ(y::received_name(c.received), c.kept) << c.received;
  // A long name is cut after the last whole character that fits.
  EXPECT_EQ(y::received_name(std::string(250, 'a')), std::string(y::kMaxStoredName, 'a'));
  std::string e_acute;
  for (size_t i = 0; i < y::kMaxStoredName / 2; ++i) e_acute += "\u00e9";
  EXPECT_EQ(y::received_name("x" + std::string(130, '\x82')), "x" + e_acute.substr(2));
}

class AbortKeyTest : public KestavTest {};

TEST_F(AbortKeyTest, CtrlBSetsTheStopRequestOtherKeysAreDropped) {
  ready();
  w.key("a");
  w.key(key::ext(59));  // F1: events are on, so it never reaches the queue
  w.key(key::ext(key::kUp));
  w.key("\x02");
  w.key("z");
  svc.loop.wait(w.t);
  ASSERT_TRUE(svc.loop.key_waiting());
  abort_key_check(app);
  EXPECT_FALSE(app.flow.stop_requested);
  abort_key_check(app);  // the arrow key: dropped too
  EXPECT_FALSE(app.flow.stop_requested);
  EXPECT_TRUE(stop_requested(app));
  EXPECT_TRUE(app.flow.stop_requested);
  EXPECT_TRUE(svc.loop.key_waiting());  // one key per check: "z" is still there
  EXPECT_EQ(svc.loop.read_key(), "z");
  app.flow.stop_requested = false;
  EXPECT_FALSE(stop_requested(app));  // nothing waiting: nothing read
  EXPECT_FALSE(app.flow.stop_requested);
}

}  // namespace
}  // namespace kestav::testing
