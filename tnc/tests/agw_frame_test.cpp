// SPDX-License-Identifier: GPL-3.0-or-later
#include "tnc/agw_frame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tnc::agw {
namespace {

using namespace std::string_literals;

// Checks the AGW frame code against bytes laid out by hand, so a mistake in encode() can't be
// hidden by the same mistake in the Decoder. header() builds the fixed 36-byte part, and
// wire_cases() pairs frames with their expected bytes for the round-trip and stream-cutting tests.
// Later tests feed the Decoder unknown kinds and excessive lengths, then pass hand-made answer and
// monitor frames to the functions that interpret their data.
std::string header(uint8_t port, char kind, uint8_t pid, std::string from, std::string to, uint32_t len) {
  // Both call fields take exactly 10 bytes, so shorter calls are padded with NULs before joining;
  // otherwise the length would land at the wrong offset.
  from.resize(10, '\0');
  to.resize(10, '\0');
  std::string h;
  h += static_cast<char>(port);
  h += "\0\0\0"s;
  h += kind;
  h += '\0';
  h += static_cast<char>(pid);
  h += '\0';
  h += from + to;
  // The length goes out lowest byte first: 256 becomes 00 01 00 00.
  for (int i = 0; i < 4; ++i) h += static_cast<char>((len >> (8 * i)) & 0xFF);
  h += "\0\0\0\0"s;
  return h;
}

std::string every_byte() {
  std::string s;
  // The counter is an int because a uint8_t would wrap at 255 and never end the loop. The result
  // includes NUL and CR, which must pass through frame data unchanged.
  for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
  return s;
}

struct WireCase {
  const char* name;
  Frame frame;
  std::string bytes;
};

std::vector<WireCase> wire_cases() {
  // A count byte, then one 10-byte NUL-padded field per digipeater: 1 + 2 * 10 = 21, the length
  // given in the connect_via case. "\x02" is a separate literal because the D of DIGI1 would be
  // read as another hex digit.
  std::string via = "\x02"s + "DIGI1\0\0\0\0\0"s + "WIDE2-2\0\0\0"s;
  return {
      {"version", version_request(), header(0, 'R', 0, "", "", 0)},
      {"register", register_call(0, "N0AAA-7"), header(0, 'X', 0, "N0AAA-7", "", 0)},
      {"monitor_port_1", monitor_toggle(1), header(1, 'm', 0, "", "", 0)},
      {"connect", connect(0, "N0AAA", "N0BBB"), header(0, 'C', 0, "N0AAA", "N0BBB", 0)},
      {"connect_via", connect_via(0, "N0AAA", "N0BBB", {"DIGI1", "WIDE2-2"}),
       header(0, 'v', 0, "N0AAA", "N0BBB", 21) + via},
      {"data", data(0, "N0AAA", "N0BBB", "hi\r"), header(0, 'D', 0xF0, "N0AAA", "N0BBB", 3) + "hi\r"},
      {"data_every_byte", data(0, "N0AAA", "N0BBB", every_byte()),
       header(0, 'D', 0xF0, "N0AAA", "N0BBB", 256) + every_byte()},
      {"disconnect", disconnect(0, "N0AAA", "N0BBB"), header(0, 'd', 0, "N0AAA", "N0BBB", 0)},
      {"outstanding", outstanding_request(0, "N0AAA", "N0BBB"), header(0, 'Y', 0, "N0AAA", "N0BBB", 0)},
      {"heard", heard_request(0), header(0, 'H', 0, "", "", 0)},
  };
}

TEST(AgwFrame, EncodesTheHeaderLayoutAndDecodesItBack) {
  for (const WireCase& c : wire_cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(encode(c.frame), c.bytes);
    Decoder d;
    d.feed(c.bytes);
    std::optional<Frame> got = d.next();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, c.frame);
    EXPECT_FALSE(d.next());
    // An empty buffer shows that the data was consumed along with the header, leaving nothing to
    // be misread as the next frame.
    EXPECT_EQ(d.buffered(), 0u);
  }
}

TEST(AgwFrame, CallsAreCutToNineCharactersAndReadUpToTheirNul) {
  Frame f = connect(0, "ABCDEFGHIJKL", "N0BBB");
  std::string bytes = encode(f);
  // The sender's field starts at offset 8, after port, kind, pid and their padding. Twelve letters
  // are cut to nine so that the tenth byte remains NUL.
  EXPECT_EQ(bytes.substr(8, 10), "ABCDEFGHI\0"s);
  // A field with no NUL at all (another server's padding) is read whole.
  std::string raw = header(0, 'C', 0, "ABCDEFGHIJ", "N0BBB\0junk", 0);
  Decoder d;
  d.feed(raw);
  std::optional<Frame> got = d.next();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->call_from, "ABCDEFGHIJ");
  EXPECT_EQ(got->call_to, "N0BBB");
}

// A stream of several frames cut at every point into two pieces, and fed a
// byte at a time: the same frames come out, none lost, none early.
TEST(AgwFrame, PartialFramesAtEveryCutGiveTheSameFrames) {
  std::vector<Frame> frames;
  std::string stream;
  for (const WireCase& c : wire_cases()) {
    frames.push_back(c.frame);
    stream += c.bytes;
  }
  // Feeds the pieces in order to one Decoder and drains it after each, so a frame that comes out
  // early or late fails at that piece and not just in the final comparison.
  auto decode_in = [&](const std::vector<std::string_view>& pieces) {
    Decoder d;
    std::vector<Frame> out;
    size_t fed = 0;
    for (std::string_view p : pieces) {
      d.feed(p);
      fed += p.size();
      while (std::optional<Frame> f = d.next()) out.push_back(*f);
      // Every frame whose last byte has arrived is out, and no other.
      size_t whole = 0, at = 0;
      for (const Frame& f : frames) {
        // at is the stream offset where this frame ends. The first two frames have no data and end
        // at 36 and 72, so 71 bytes fed must give one frame and 72 must give two.
        at += kHeaderSize + f.data.size();
        if (at <= fed) ++whole;
      }
      EXPECT_EQ(out.size(), whole) << "after " << fed << " bytes";
    }
    return out;
  };
  std::string_view s = stream;
  // Cuts at 0 and at the full size are included, so feeding an empty piece must change nothing.
  for (size_t cut = 0; cut <= s.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    EXPECT_EQ(decode_in({s.substr(0, cut), s.substr(cut)}), frames);
  }
  std::vector<std::string_view> bytes;
  for (size_t i = 0; i < s.size(); ++i) bytes.push_back(s.substr(i, 1));
  EXPECT_EQ(decode_in(bytes), frames);
}

TEST(AgwFrame, FramesOfAnyKindAreDecodedForTheConsumerToChoose) {
  Frame unknown{0, 'Q', 0, "N0AAA", "", "\x01\x02"};
  Decoder d;
  d.feed(encode(unknown) + encode(version_request()));
  EXPECT_EQ(d.next(), unknown);
  EXPECT_EQ(d.next(), version_request());
}

TEST(AgwFrame, AnOverLongLengthBreaksTheStreamForGood) {
  struct Case {
    uint32_t len;
    bool broken;
  };
  // The limit itself is accepted and one more is refused. With the largest value, adding the
  // 36-byte header in 32 bits would wrap to 35 and look like a short frame.
  for (Case c : {Case{kMaxData, false}, Case{kMaxData + 1, true}, Case{0xFFFFFFFFu, true}}) {
    SCOPED_TRACE(c.len);
    Decoder d;
    d.feed(header(0, 'D', 0xF0, "N0AAA", "N0BBB", c.len));
    EXPECT_FALSE(d.next());
    EXPECT_EQ(d.broken(), c.broken);
    d.feed(encode(version_request()));
    if (c.broken) {
      EXPECT_FALSE(d.next());  // nothing after it can be trusted
      EXPECT_EQ(d.buffered(), 0u);
    } else {
      // The version request's 36 bytes count as the first frame's data, so 72 bytes are held and
      // no second frame is recognised.
      EXPECT_EQ(d.buffered(), kHeaderSize * 2);  // still waiting for the data
    }
  }
}

TEST(AgwFrame, AnswersAreRead) {
  EXPECT_EQ(registration_result(Frame{0, 'X', 0, "N0AAA", "", "\x01"}), true);
  // The s suffix keeps the zero byte; a plain literal would give empty data, which the next line
  // expects to be no answer at all.
  EXPECT_EQ(registration_result(Frame{0, 'X', 0, "N0AAA", "", "\x00"s}), false);
  EXPECT_EQ(registration_result(Frame{0, 'X', 0, "N0AAA", "", ""}), std::nullopt);
  EXPECT_EQ(registration_result(Frame{0, 'Y', 0, "N0AAA", "", "\x01"}), std::nullopt);
  // Lowest byte first: 5 + 1 * 256 = 261. The next case sets the top bit, so the bytes must be
  // combined as unsigned, and two bytes are too few for a count.
  EXPECT_EQ(count_of(Frame{0, 'Y', 0, "N0AAA", "N0BBB", "\x05\x01\x00\x00"s}), 261u);
  EXPECT_EQ(count_of(Frame{0, 'y', 0, "", "", "\x00\x00\x00\x80"s}), 0x80000000u);
  EXPECT_EQ(count_of(Frame{0, 'Y', 0, "N0AAA", "N0BBB", "\x05\x01"s}), std::nullopt);
  // The text ends before the NUL but keeps its CR.
  EXPECT_EQ(text_of(Frame{0, 'C', 0, "N0BBB", "N0AAA", "*** CONNECTED With Station N0BBB\r\0"s}),
            "*** CONNECTED With Station N0BBB\r");
  EXPECT_EQ(text_of(Frame{0, 'd', 0, "", "", "no nul"}), "no nul");
}

TEST(AgwFrame, MonitorTextOfAUiFrame) {
  struct Case {
    const char* name;
    std::string data;
    std::vector<std::string> via;
    std::string info;
  };
  // Len decides where the info ends, since the info may itself hold CRs and brackets: Len=6 takes
  // "a]\rb\r\r" and leaves the two closing CRs. When Len is missing or exceeds the data, the info
  // runs to the end without those closing CRs and the NUL.
  const Case cases[] = {
      {"plain", " 1:Fm N0CCC To BEACON <UI pid=F0 Len=5 >[12:00:01]\rhello\r\r\0"s, {}, "hello"},
      {"via",
       " 1:Fm N0CCC To ID Via WIDE1-1,DIGI <UI pid=F0 Len=2 >[23:59:59]\rhi\r\r\0"s,
       {"WIDE1-1", "DIGI"},
       "hi"},
      {"info with CRs and a bracket",
       " 2:Fm A To B <UI pid=F0 Len=6 >[00:00:00]\ra]\rb\r\r\r\r\0"s,
       {},
       "a]\rb\r\r"},
      {"length past the end", " 1:Fm A To B <UI pid=F0 Len=99 >[00:00:00]\rshort\r\r\0"s, {}, "short"},
      {"no length", " 1:Fm A To B <UI pid=F0 >[00:00:00]\rtext\r\r\0"s, {}, "text"},
      {"empty", " 1:Fm A To B <UI pid=F0 Len=0 >[00:00:00]\r\r\r\0"s, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<MonitorText> m = monitor_text(Frame{0, 'U', 0xF0, "A", "B", c.data});
    ASSERT_TRUE(m);
    EXPECT_EQ(m->via, c.via);
    EXPECT_EQ(m->info, c.info);
  }
  EXPECT_FALSE(monitor_text(Frame{0, 'U', 0, "A", "B", "no header at all"}));
  // The text has a readable header, but kind D is not a monitored UI frame, so the kind alone must
  // rule it out.
  EXPECT_FALSE(monitor_text(Frame{0, 'D', 0, "A", "B", " 1:Fm A To B <UI pid=F0 Len=1 >[00:00:00]\rx\r\r"}));
}

}  // namespace
}  // namespace tnc::agw
