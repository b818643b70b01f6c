// SPDX-License-Identifier: GPL-3.0-or-later
// The station's YAPP sender and receiver against packet-level fixtures: the
// bytes of HD and DT, the receiver's answers to a sender's stream, the
// sender's answers to a receiver's, resends, and the two run against each
// other.
#include "tncsim/yapp.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "tncsim/tests/tncsim_dir.h"

namespace tncsim::yapp {
namespace {

using namespace std::string_literals;

// Each block of 256 holds every byte value once, control bytes such as 2, 3 and 4 among them, so
// payload mistaken for framing shows up. The i / 256 term shifts the next block by one: position 0
// holds 0, position 256 holds 1, so two swapped blocks would not compare equal.
std::string pattern(size_t n) {
  return tncsim::testing::pattern_bytes(n);
}

// Written as raw bytes rather than built from the constants in yapp.h, so a wrong constant there
// fails a test. The s suffix makes them std::string, which is what feed() takes and returns.
const std::string SI = "\x05\x01"s, RR = "\x06\x01"s, RF = "\x06\x02"s, EF = "\x03\x01"s, AF = "\x06\x03"s,
                  ET = "\x04\x01"s, AT = "\x06\x04"s;

TEST(YappPackets, HeaderHoldsNameNulDigitsNul) {
  // 0x0d is 13: 8 name bytes, a NUL, 3 digits and a NUL. The literal is split because \x00
  // followed directly by 100 would be read as one long hex escape.
  EXPECT_EQ(header_packet("TEST.TXT", 100),
            "\x01\x0dTEST.TXT\x00"s
            "100\x00"s);
  EXPECT_EQ(header_packet("A", 0),
            "\x01\x04"
            "A\x00"
            "0\x00"s);
  EXPECT_TRUE(header_packet(std::string(248, 'n'), 12345));   // 248 + 1 + 5 + 1 = 255
  EXPECT_FALSE(header_packet(std::string(249, 'n'), 12345));  // 256 does not fit
}

// Walks the wire packet by packet and rebuilds the file, so both the length bytes and the payload
// are checked. 700 bytes go out as 256 + 256 + 188, which gives 0, 0 and 0xbc.
TEST(YappPackets, DataGoesInBlocksOf256WithZeroForAFullOne) {
  const struct {
    size_t size;
    std::string layout;  // the length bytes of the DTs in order
  } cases[] = {{0, ""},
               {1, "\x01"},
               {255, "\xff"},
               {256, "\x00"s},
               {257, "\x00\x01"s},
               {512, "\x00\x00"s},
               {700, "\x00\x00\xbc"s}};
  for (const auto& c : cases) {
    const std::string data = pattern(c.size);
    const std::string wire = data_packets(data);
    std::string layout, payload;
    for (size_t at = 0; at < wire.size();) {
      ASSERT_EQ(wire[at], '\x02') << c.size << " at " << at;
      // A length byte of 0 means 256. The cast to unsigned matters from 128 up, where a signed
      // char would turn negative and give a huge size_t.
      const size_t n = wire[at + 1] == 0 ? 256 : static_cast<unsigned char>(wire[at + 1]);
      layout.push_back(wire[at + 1]);
      payload += wire.substr(at + 2, n);
      at += 2 + n;
    }
    EXPECT_EQ(layout, c.layout) << c.size;
    EXPECT_EQ(payload, data) << c.size;
  }
}

TEST(YappPackets, LengthTextReadAsNumber) {
  const struct {
    const char* text;
    int64_t value;
  } cases[] = {
      {" 1234", 1234}, {"12AB", 12}, {"ABC", 0}, {"", 0},
      {"0", 0},        {"  7 8", 7}, {"-5", 0},  {"99999999999", std::numeric_limits<int32_t>::max()}};
  // Digits stop at the first other character, so "  7 8" gives 7 and "-5" gives 0 because the
  // minus sign comes before any digit.
  for (const auto& c : cases) EXPECT_EQ(parse_length(c.text), c.value) << '"' << c.text << '"';
}

// ---- receiver

class YappReceiver : public ::testing::Test {
 protected:
  // Returns just what this call made the receiver send, since take_output() empties the queue. An
  // expected "" therefore means that the bytes went unanswered.
  std::string feed(const std::string& bytes) {
    r_.receive(bytes, now_);
    return r_.take_output();
  }
  // Starts at the same 10 s that r_ is built with. The clock stands still during feeds, so
  // deadlines can be computed from now_.
  Nanos now_ = 10 * kSecond;
  Receiver r_{Timing{}, 10 * kSecond};
};

// 300 bytes make one full block, sent with length 0, and one of 44 (0x2c). After the first, 256 is
// still below 300 and another block is expected; after the second the count is reached and only EF
// is taken.
TEST_F(YappReceiver, CompleteTransferOfA300ByteFile) {
  const std::string data = pattern(300);
  EXPECT_EQ(feed(SI), RR);
  EXPECT_EQ(feed(*header_packet("NOTE.TXT", 300)), RF);
  EXPECT_EQ(r_.name(), "NOTE.TXT");
  EXPECT_EQ(r_.length(), 300);
  EXPECT_EQ(feed("\x02\x00"s + data.substr(0, 256)), "");
  EXPECT_EQ(r_.state(), Receiver::State::BlockStart);
  EXPECT_EQ(feed("\x02\x2c"s + data.substr(256)), "");
  EXPECT_EQ(r_.state(), Receiver::State::AwaitEF);
  EXPECT_EQ(feed(EF), AF);
  EXPECT_EQ(feed(ET), AT);
  EXPECT_EQ(r_.state(), Receiver::State::Done);
  EXPECT_EQ(r_.data(), data);
}

// The mark set by ENQ survives x, y and z and also the end of the first feed, so the 1 completes
// SI in a later call.
TEST_F(YappReceiver, BytesBetweenEnqAndOneAreIgnored) {
  EXPECT_EQ(feed("\x05xyz"), "");
  EXPECT_EQ(feed("\x01"), RR);
}

// In AwaitHD a 1 can end a repeated SI or begin HD, and the ENQ before it decides which. The
// header that follows checks that the mark was cleared after the second RR.
TEST_F(YappReceiver, RepeatedSendInitIsAnsweredAgain) {
  feed(SI);
  EXPECT_EQ(feed(SI), RR);
  EXPECT_EQ(feed(*header_packet("A", 1)), RF);
}

// The bytes 6, 1, z, z match nothing in BlockStart, so the block is found at the 2 that follows.
// The length byte 3 is kept apart from "abc" because a, b and c are hex digits and would join the
// escape.
TEST_F(YappReceiver, JunkWhereABlockShouldStartIsDropped) {
  feed(SI);
  feed(*header_packet("A.BIN", 3));
  EXPECT_EQ(feed("\x06\x01zz\x02\x03"
                 "abc"),
            "");
  EXPECT_EQ(feed(EF), AF);
  EXPECT_EQ(r_.data(), "abc");
}

TEST_F(YappReceiver, HeaderWithoutNulIsAllNameAndLengthZero) {
  feed(SI);
  EXPECT_EQ(feed("\x01\x05"
                 "ABCDE"s),
            RF);
  EXPECT_EQ(r_.name(), "ABCDE");
  EXPECT_EQ(r_.length(), 0);
  EXPECT_EQ(feed(EF), AF) << "an empty file: EF in place of the first DT";
  EXPECT_EQ(feed(ET), AT);
  EXPECT_EQ(r_.data(), "");
}

// The length byte 9 covers AB, NUL, 12, NUL and xyz. The bytes after the second NUL are counted as
// header text, so they are not mistaken for the start of a block.
TEST_F(YappReceiver, BytesAfterTheSecondNulAreIgnored) {
  feed(SI);
  feed(
      "\x01\x09"
      "AB\x00"
      "12\x00"
      "xyz"s);
  EXPECT_EQ(r_.name(), "AB");
  EXPECT_EQ(r_.length(), 12);
}

// An announced length of 0 permits EF at once but does not demand it. A block that comes anyway is
// stored, and as 1 >= 0 the receiver then waits for EF.
TEST_F(YappReceiver, EmptyFileWithOneEmptyBlockIsTakenToo) {
  feed(SI);
  feed(*header_packet("E", 0));
  EXPECT_EQ(feed("\x02\x01"
                 "x"),
            "")
      << "a block of one byte; the count is reached";
  EXPECT_EQ(feed(EF), AF);
  EXPECT_EQ(r_.data(), "x");
}

TEST_F(YappReceiver, EndOfFileAgainWhileWaitingForEndOfTransfer) {
  feed(SI);
  feed(*header_packet("A", 1));
  feed(
      "\x02\x01"
      "a");
  EXPECT_EQ(feed(EF), AF);
  EXPECT_EQ(feed(EF), AF) << "our AF went unheard";
  EXPECT_EQ(feed("\x04zz\x01"), AT) << "other bytes may stand between EOT and 1";
  EXPECT_TRUE(r_.finished());
}

// Before SI there is no deadline, so even ten times give_up changes nothing. After SI the limit
// runs from the last byte, and a tick exactly on the deadline already counts as too late.
TEST_F(YappReceiver, GivesUpOnASilentSenderButWaitsForSendInitForEver) {
  r_.tick(now_ + 10 * Timing{}.give_up);
  EXPECT_FALSE(r_.finished());
  EXPECT_FALSE(r_.next_deadline());
  feed(SI);
  ASSERT_TRUE(r_.next_deadline());
  EXPECT_EQ(*r_.next_deadline(), now_ + Timing{}.give_up);
  r_.tick(*r_.next_deadline());
  EXPECT_EQ(r_.state(), Receiver::State::Failed);
}

// The limit of 10 applies to stored bytes, not to the announced 20: the header is accepted and the
// eleventh data byte ends the transfer.
TEST(YappReceiverLimit, RefusesMoreThanItsLimit) {
  Receiver r(Timing{}, 0, 10);
  r.receive(SI + *header_packet("BIG", 20), 0);
  r.receive("\x02\x14" + std::string(20, 'x'), 0);
  EXPECT_EQ(r.state(), Receiver::State::Failed);
  EXPECT_EQ(r.failure(), "file too large");
}

// ---- sender

class YappSender : public ::testing::Test {
 protected:
  // Moves the clock and ticks with an idle link. now_ keeps the new time, so later feeds and
  // relative waits count from it.
  void at(Nanos t) {
    now_ = t;
    s_.tick(now_, true);
  }
  std::string feed(const std::string& bytes) {
    s_.receive(bytes, now_);
    return s_.take_output();
  }
  Timing t_;
  Nanos now_ = 0;
  std::string data_ = pattern(300);
  // Must stay declared after data_ and t_, because members are initialised in order of declaration
  // and this one reads both.
  Sender s_{"NOTE.TXT", data_, t_, 0};
};

// Nothing goes out one nanosecond before first_si. All DTs and EF leave together on RF, with no
// answer awaited between blocks.
TEST_F(YappSender, CompleteTransferAnsweringEveryPacket) {
  at(t_.first_si - 1);
  EXPECT_EQ(s_.take_output(), "");
  at(t_.first_si);
  EXPECT_EQ(s_.take_output(), SI);
  EXPECT_EQ(feed(RR), *header_packet("NOTE.TXT", 300));
  EXPECT_EQ(feed(RF), data_packets(data_) + EF);
  EXPECT_EQ(feed(AF), ET);
  EXPECT_EQ(feed(AT), "");
  EXPECT_EQ(s_.state(), Sender::State::Done);
}

TEST_F(YappSender, ResendsSendInitUntilAnsweredButNotWhileItsBytesAreOnTheWay) {
  at(t_.first_si);
  EXPECT_EQ(s_.take_output(), SI);
  now_ += t_.resend;
  s_.tick(now_, false);  // SI still crossing the link
  EXPECT_EQ(s_.take_output(), "");
  at(now_ + t_.resend - 1);
  EXPECT_EQ(s_.take_output(), "");
  at(now_ + 1);
  EXPECT_EQ(s_.take_output(), SI);
}

// While RR is awaited, ACK and 1 must be adjacent. Both 6 2 and 6 x 1 are passed over, and the
// sender stays ready for a proper RR.
TEST_F(YappSender, AckFollowedByAnotherByteIsNoReceiveReady) {
  at(t_.first_si);
  s_.take_output();
  EXPECT_EQ(feed("\x06\x02"), "");
  EXPECT_EQ(feed("\x06x\x01"), "");
  EXPECT_EQ(s_.state(), Sender::State::AwaitRR);
  EXPECT_EQ(feed("\x06\x01"), *header_packet("NOTE.TXT", 300));
}

// The wait for RF is counted from RR, here from 0.5 s to 1.0 s, and is much shorter than the
// resend interval.
TEST_F(YappSender, DataGoesOutWithoutReceiveFileAfterAShortWait) {
  at(t_.first_si);
  feed(RR);
  at(now_ + t_.rf_wait - 1);
  EXPECT_EQ(s_.take_output(), "");
  at(now_ + 1);
  EXPECT_EQ(s_.take_output(), data_packets(data_) + EF);
}

// A missing AF brings only EF again, not the data. Unlike RR, AF may have bytes between its two
// halves, as 6 z z 3 shows.
TEST_F(YappSender, EndPacketsAreResentAndAcksMayHaveBytesBetween) {
  at(t_.first_si);
  feed(RR);
  feed(RF);
  at(now_ + t_.resend);
  EXPECT_EQ(s_.take_output(), EF);
  EXPECT_EQ(feed("\x06zz\x03"), ET);
  at(now_ + t_.resend);
  EXPECT_EQ(s_.take_output(), ET);
  EXPECT_EQ(feed("\x06\x04"), "");
  EXPECT_EQ(s_.state(), Sender::State::Done);
}

TEST_F(YappSender, CancelWhileWaitingForReceiveReadyEndsIt) {
  at(t_.first_si);
  feed("\x18");
  EXPECT_EQ(s_.state(), Sender::State::Failed);
  EXPECT_EQ(s_.failure(), "cancelled by the receiver");
}

// Ticks fall at 0.5 s, 2.5 s and so on. The link is idle each time, so the resends do not move the
// limit of 60 s and the tick at 60.5 s fails. The bound on t only keeps the loop finite.
TEST_F(YappSender, GivesUpWithoutAnyAnswer) {
  for (Nanos t = t_.first_si; !s_.finished() && t < 2 * t_.give_up; t += t_.resend) at(t);
  EXPECT_EQ(s_.state(), Sender::State::Failed);
  EXPECT_GE(now_, t_.give_up);
}

// RR and RF arrive in one call, so the state must advance between bytes of the same chunk. With no
// data, EF follows HD directly.
TEST(YappSenderEmpty, EmptyFileGoesOutAsHeaderAndEndOfFile) {
  Sender s("E", "", Timing{}, 0);
  s.tick(Timing{}.first_si, true);
  s.take_output();
  s.receive(RR + RF, Timing{}.first_si);
  EXPECT_EQ(s.take_output(), *header_packet("E", 0) + EF);
}

// ---- the two against each other, one byte at a time in both directions

TEST(YappRoundTrip, ReceiverGetsEveryFileWhole) {
  for (size_t size : {size_t{0}, size_t{1}, size_t{255}, size_t{256}, size_t{257}, size_t{5000}}) {
    const std::string data = pattern(size);
    Timing t;
    Sender s("F.BIN", data, t, 0);
    Receiver r(t, 0);
    std::string to_r, to_s;
    // Simulated time, with a bound so that a stalled transfer ends in a failed check instead of a
    // hang.
    for (Nanos now = 0; now < 30 * kSecond && !(s.finished() && r.finished()); now += 100 * kMilli) {
      s.tick(now, to_r.empty());
      r.tick(now);
      to_r += s.take_output();
      // 64 bytes per 100 ms step is 640 bytes a second, so the 5000 byte file takes about 8 s to
      // cross. That is longer than resend, and passing to_r.empty() as tx_idle is what keeps EF
      // from being repeated meanwhile.
      for (int i = 0; i < 64 && !to_r.empty(); ++i) {
        r.receive(to_r.substr(0, 1), now);
        to_r.erase(0, 1);
      }
      to_s += r.take_output();
      s.receive(to_s, now);
      to_s.clear();
    }
    EXPECT_EQ(s.state(), Sender::State::Done) << size << ": " << s.failure();
    EXPECT_EQ(r.state(), Receiver::State::Done) << size << ": " << r.failure();
    EXPECT_EQ(r.name(), "F.BIN");
    EXPECT_EQ(r.data(), data) << size;
  }
}

}  // namespace
}  // namespace tncsim::yapp
