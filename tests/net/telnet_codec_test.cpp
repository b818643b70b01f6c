// SPDX-License-Identifier: GPL-3.0-or-later
// The telnet side of an rfc2217 port without a socket: negotiation answers,
// data with every byte value through escaping and unescaping, the server's
// sub-negotiations dropped, the COM port commands for the line settings,
// and output that may be cut anywhere without leaving half a command.
#include "platform/telnet_codec.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>

namespace kestav::telnet {
namespace {

using Bytes = std::vector<uint8_t>;

// "ff fa 2c" -> bytes; text between quotes is taken as it is: "'ok' ff".
Bytes hex(std::string_view s) {
  Bytes out;
  // Three token kinds share one index: spaces are skipped, a quoted run is copied as it stands
  // (spaces inside it included), and the rest is read two characters at a time, so a hex value
  // needs both digits, "0b" and not "b".
  for (size_t i = 0; i < s.size();) {
    if (s[i] == ' ') {
      ++i;
    } else if (s[i] == '\'') {
      const size_t end = s.find('\'', i + 1);
      out.insert(out.end(), s.begin() + static_cast<std::ptrdiff_t>(i + 1),
                 s.begin() + static_cast<std::ptrdiff_t>(end));
      // Steps over the closing quote, or it would be taken as the start of another quoted run.
      i = end + 1;
    } else {
      out.push_back(static_cast<uint8_t>(std::stoi(std::string(s.substr(i, 2)), nullptr, 16)));
      i += 2;
    }
  }
  return out;
}

// The tests compare this text instead of the vectors, so that a mismatch prints as readable hex.
// The buffer fits one entry exactly: two digits, a space and the terminating zero.
std::string show(const Bytes& b) {
  std::string out;
  char buf[4];
  for (const uint8_t c : b) {
    std::snprintf(buf, sizeof buf, "%02x ", c);
    out += buf;
  }
  return out;
}

// What a run of pieces gave in total: the payload bytes, and the replies that would go back to the
// server.
struct Decoded {
  Bytes data, answers;
};

// Decodes the pieces one after another with one decoder.
Decoded decode_pieces(TelnetDecoder& d, const std::vector<Bytes>& pieces) {
  Decoded r;
  // Taken by value because decode() works in place: it moves the payload to the front of the
  // buffer and returns its length, so the first n bytes of p are the data. The answers gather in
  // one vector over all the pieces.
  for (Bytes p : pieces) {
    const size_t n = d.decode(p.data(), p.size(), r.answers);
    r.data.insert(r.data.end(), p.begin(), p.begin() + static_cast<std::ptrdiff_t>(n));
  }
  return r;
}

// ---------------------------------------------------------------- decoding

TEST(TelnetDecoder, DataAndAnswersWhereverTheInputIsCut) {
  const struct {
    const char* what;
    const char* in;
    const char* data;
    const char* answers;
  } cases[] = {
      {"plain text", "'hello'", "'hello'", ""},
      {"an escaped 255", "'a' ff ff 'b'", "'a' ff 'b'", ""},
      {"a run of 255", "ff ff ff ff ff ff", "ff ff ff", ""},
      {"SE and SB bytes outside a command are data", "f0 fa 'x' fb", "f0 fa 'x' fb", ""},
      // ser2net's telnet(rfc2217) opening: WILL SGA, DO SGA, WILL ECHO,
      // DONT ECHO, DO BINARY, WILL BINARY, DO COM-PORT-OPTION.
      {"ser2net's opening", "ff fb 03 ff fd 03 ff fb 01 ff fe 01 ff fd 00 ff fb 00 ff fd 2c 'cmd:'", "'cmd:'",
       "ff fd 03 ff fb 03 ff fe 01"},
      {"the server's acknowledgements of the settings",
       "ff fa 2c 65 00 00 25 80 ff f0 ff fa 2c 66 08 ff f0 ff fa 2c 67 01 ff f0 'ok'", "'ok'", ""},
      {"a line state notification holding 255", "'a' ff fa 2c 6a ff ff ff f0 'b'", "'ab'", ""},
      {"a modem state notification", "ff fa 2c 6b 00 ff f0 ff fa 2c 6b b0 ff f0 'x'", "'x'", ""},
      {"a long sub-negotiation of another option",
       "ff fa 18 '0123456789012345678901234567890123456789012345678901234567890123456789' ff f0 'ok'", "'ok'",
       ""},
      {"NOP, GA, DM, BRK, AYT, IP between data", "'a' ff f1 'b' ff f9 'c' ff f2 ff f3 ff f6 ff f4 'd'",
       "'abcd'", ""},
      {"a sub-negotiation cut short by a command", "ff fa 2c 6b 00 ff fd 03 'x'", "'x'", "ff fb 03"},
      {"options it will not do", "ff fd 18 ff fd 1f ff fd 01 ff fd 05", "",
       "ff fc 18 ff fc 1f ff fc 01 ff fc 05"},
      {"options it will not let the server do", "ff fb 18 ff fb 01 ff fb 2c", "",
       "ff fe 18 ff fe 01 ff fe 2c"},
      {"a request repeated is answered once", "ff fd 03 ff fd 03 ff fb 03 ff fb 03", "", "ff fb 03 ff fd 03"},
      {"on, then off", "ff fd 03 ff fe 03 ff fb 03 ff fc 03", "", "ff fb 03 ff fc 03 ff fd 03 ff fe 03"},
      {"off while off needs no answer", "ff fe 03 ff fc 03 ff fe 18 ff fc 18", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes in = hex(c.in);
    const Bytes data = hex(c.data), answers = hex(c.answers);
    {
      // Each run gets a new decoder, since the option states outlast a call: with a used one, a
      // request already granted would get no second answer and the expected answers would not
      // match.
      TelnetDecoder d;
      const Decoded whole = decode_pieces(d, {in});
      EXPECT_EQ(show(whole.data), show(data));
      EXPECT_EQ(show(whole.answers), show(answers));
    }
    // Both pieces hold at least one byte here. In 'a' ff ff 'b' a cut after 2 parts the escaped
    // pair, so the decoder has to remember the first 255 until the next call.
    for (size_t cut = 1; cut < in.size(); ++cut) {
      TelnetDecoder d;
      const Decoded two = decode_pieces(d, {Bytes(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(cut)),
                                            Bytes(in.begin() + static_cast<std::ptrdiff_t>(cut), in.end())});
      EXPECT_EQ(show(two.data), show(data)) << "cut after " << cut;
      EXPECT_EQ(show(two.answers), show(answers)) << "cut after " << cut;
    }
    // The hardest cutting: "ff fd 03" takes three calls, and the state has to survive a call that
    // yields neither data nor an answer.
    std::vector<Bytes> singles;
    for (const uint8_t b : in) singles.push_back({b});
    TelnetDecoder d;
    const Decoded one_by_one = decode_pieces(d, singles);
    EXPECT_EQ(show(one_by_one.data), show(data)) << "byte by byte";
    EXPECT_EQ(show(one_by_one.answers), show(answers)) << "byte by byte";
  }
}

// A sub-negotiation is dropped whole up to its bound; one that never ends
// is taken as ended there, and the data and commands after it come through,
// however the input is cut.
TEST(TelnetDecoder, ASubNegotiationWithoutItsEndIsBounded) {
  const size_t bound = TelnetDecoder::kMaxSubNegotiation;
  const Bytes open = hex("ff fa 2c");
  struct Case {
    const char* what;
    Bytes in, data, answers;
  };
  // The inputs are built at run time because their length follows from the bound; the literal
  // table of the test above could not hold them.
  std::vector<Case> cases;
  {
    Bytes in = open;
    in.insert(in.end(), bound - 1, 'x');  // the option byte and these: the bound
    const Bytes end = hex("ff f0 'ok'");
    in.insert(in.end(), end.begin(), end.end());
    cases.push_back({"as long as the bound, ended", in, hex("'ok'"), {}});
  }
  {
    Bytes in = open;
    // The option byte, bound - 2 fillers and the one escaped 255 make exactly the bound, though
    // the body takes bound + 1 bytes on the wire. A decoder that counted wire bytes would end it
    // too early and leak the rest into the data.
    in.insert(in.end(), bound - 2, 'x');
    const Bytes end = hex("ff ff ff f0 'ok'");  // an escaped 255 counts as one
    in.insert(in.end(), end.begin(), end.end());
    cases.push_back({"with an escaped 255, ended", in, hex("'ok'"), {}});
  }
  {
    Bytes in = open;
    // The bound is used up by the last filler, so the 'l' of "later" is already data, and the DO
    // 03 behind it is answered as usual.
    in.insert(in.end(), bound - 1, 'x');
    const Bytes rest = hex("'later data' ff fd 03 'and more'");
    in.insert(in.end(), rest.begin(), rest.end());
    cases.push_back({"never ended", in, hex("'later data' 'and more'"), hex("ff fb 03")});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cuts at the delicate places: an empty first piece, after the first 255, after the option
    // byte, inside the filler, around the point where the bound is reached, and before the last
    // byte. In the escaped case bound + 2 falls between the two 255s of the pair.
    for (size_t cut : {size_t{0}, size_t{1}, size_t{3}, bound, bound + 2, bound + 3, c.in.size() - 1}) {
      TelnetDecoder d;
      const auto at = c.in.begin() + static_cast<std::ptrdiff_t>(cut);
      const Decoded r = decode_pieces(d, {Bytes(c.in.begin(), at), Bytes(at, c.in.end())});
      EXPECT_EQ(show(r.data), show(c.data)) << "cut after " << cut;
      EXPECT_EQ(show(r.answers), show(c.answers)) << "cut after " << cut;
    }
  }
}

TEST(TelnetDecoder, TheOpeningRequestsSettleByTheServersAnswers) {
  using Q = TelnetDecoder::Q;
  {
    TelnetDecoder d;
    // A new decoder counts these three options as already asked for, matching what
    // append_opening() sends. That is how it can tell a reply from a fresh request.
    EXPECT_EQ(d.ours(kComPort), Q::WantYes);
    EXPECT_EQ(d.ours(kBinary), Q::WantYes);
    EXPECT_EQ(d.theirs(kBinary), Q::WantYes);
    // DO 2c, DO 00 and WILL 00: the server agrees to all three. Answering an agreement could keep
    // both ends acknowledging each other without end.
    const Decoded r = decode_pieces(d, {hex("ff fd 2c ff fd 00 ff fb 00")});
    EXPECT_TRUE(r.answers.empty()) << show(r.answers) << ": answers to our own requests are not answered";
    EXPECT_EQ(d.ours(kComPort), Q::Yes);
    EXPECT_EQ(d.ours(kBinary), Q::Yes);
    EXPECT_EQ(d.theirs(kBinary), Q::Yes);
  }
  {
    // A plain telnet server: no COM port control, no binary mode.
    TelnetDecoder d;
    // DONT 2c, DONT 00 and WONT 00: refusals settle the state just as quietly, at No instead of
    // Yes.
    const Decoded r = decode_pieces(d, {hex("ff fe 2c ff fe 00 ff fc 00")});
    EXPECT_TRUE(r.answers.empty()) << show(r.answers);
    EXPECT_EQ(d.ours(kComPort), Q::No);
    EXPECT_EQ(d.ours(kBinary), Q::No);
    EXPECT_EQ(d.theirs(kBinary), Q::No);
  }
}

TEST(TelnetCodec, EveryByteValuePassesBothWays) {
  Bytes data;
  for (int v = 0; v < 256; ++v) data.push_back(static_cast<uint8_t>(v));
  // Runs of one to five 255s, each closed by its own length, so that a run which loses or gains a
  // byte shows up, for odd and even lengths alike.
  for (int run = 1; run <= 5; ++run) {
    data.insert(data.end(), static_cast<size_t>(run), 0xFF);
    data.push_back(static_cast<uint8_t>(run));
  }
  data.insert(data.end(), 3, 0xFF);  // and at the very end
  size_t iacs = 0;
  for (const uint8_t b : data) iacs += b == 0xFF;

  Bytes wire;
  append_escaped(data.data(), data.size(), wire);
  // One extra byte for each 255: 279 bytes of data with 19 of them make 298 on the wire.
  EXPECT_EQ(wire.size(), data.size() + iacs);
  // Steps of 7 reach different places relative to the pairs; the cut after 266, for one, parts the
  // first pair of the run of three.
  for (size_t cut = 0; cut <= wire.size(); cut += 7) {
    TelnetDecoder d;
    const Decoded r = decode_pieces(d, {Bytes(wire.begin(), wire.begin() + static_cast<std::ptrdiff_t>(cut)),
                                        Bytes(wire.begin() + static_cast<std::ptrdiff_t>(cut), wire.end())});
    ASSERT_EQ(r.data, data) << "cut after " << cut;
    EXPECT_TRUE(r.answers.empty());
  }
}

// ---------------------------------------------------------------- settings

TEST(TelnetCodec, ComPortCommandsForTheLineSettings) {
  auto settings = [](long speed, char parity, int data, int stop, bool rts) {
    SerialSettings s;
    s.speed = speed;
    s.parity = parity;
    s.data_bits = data;
    s.stop_bits = stop;
    s.raise_rts = rts;
    return s;
  };
  // The expected values are the bytes inside the commands. The speed is four bytes, highest first:
  // 9600 is 0x2580, so 00 00 25 80. Parity does not follow the order of the rows: O is 02 and E is
  // 03.
  const struct {
    SerialSettings s;
    const char* speed;
    const char *data, *parity, *stop, *rts;
  } cases[] = {
      {settings(9600, 'N', 8, 1, true), "00 00 25 80", "08", "01", "01", "0b"},
      {settings(1200, 'E', 7, 2, false), "00 00 04 b0", "07", "03", "02", "0c"},
      {settings(115200, 'O', 8, 1, true), "00 01 c2 00", "08", "02", "01", "0b"},
      {settings(75, 'M', 5, 1, true), "00 00 00 4b", "05", "04", "01", "0b"},
      {settings(300, 'S', 6, 2, false), "00 00 01 2c", "06", "05", "02", "0c"},
      // A 255 inside a value is escaped like any other.
      {settings(65535, 'N', 8, 1, true), "00 00 ff ff ff ff", "08", "01", "01", "0b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.speed);
    Bytes out;
    append_com_port_settings(c.s, out);
    // Seven commands in a fixed order: speed, data bits, parity, stop bits, then three control
    // commands. The first two of those (no flow control, DTR on) are the same for all rows; the
    // last follows raise_rts.
    const std::string want = std::string("ff fa 2c 01 ") + c.speed + " ff f0 ff fa 2c 02 " + c.data +
                             " ff f0 ff fa 2c 03 " + c.parity + " ff f0 ff fa 2c 04 " + c.stop +
                             " ff f0 ff fa 2c 05 01 ff f0 ff fa 2c 05 08 ff f0 ff fa 2c 05 " + c.rts +
                             " ff f0";
    EXPECT_EQ(show(out), show(hex(want)));
    // A decoder takes the whole as commands: nothing leaks into the data.
    TelnetDecoder d;
    EXPECT_TRUE(decode_pieces(d, {out}).data.empty());
  }
  Bytes opening;
  append_opening(opening);
  // These are the requests a new TelnetDecoder holds as WantYes, so the two have to change
  // together.
  EXPECT_EQ(show(opening), show(hex("ff fb 2c ff fb 00 ff fd 00")));
}

// ---------------------------------------------------------------- output

TEST(TelnetOutput, RawPortPassesBytesAsTheyAreAndDropsAllUnsent) {
  TelnetOutput out(false);
  const Bytes data = hex("'a' ff ff fa 'b'");
  out.append_data(data.data(), data.size());
  ASSERT_EQ(out.size(), data.size());
  EXPECT_EQ(Bytes(out.front(), out.front() + out.size()), data);
  // Takes 'a' and the first 255, leaving ff fa 'b'. A raw port has no pairs or commands to keep
  // whole, so the discard below may empty the buffer.
  out.consume(2);
  EXPECT_EQ(out.size(), 3u);
  EXPECT_EQ(*out.front(), 0xFF);
  out.discard_data();
  EXPECT_EQ(out.size(), 0u);
}

// Whatever has been handed over when the rest is dropped, the stream the
// server gets is whole: the data is a prefix of what was written, every
// command arrives complete, and what comes next is data again.
TEST(TelnetOutput, DroppingTheUnsentDataLeavesNoHalfCommand) {
  const Bytes a = hex("'ab' ff 'c' ff ff"), b = hex("ff 'de'"), c = hex("ff ff ff");
  const Bytes will_ttype = hex("ff fb 18"), sub = hex("ff fa 2c 6a ff ff 00 ff f0"),
              do_naws = hex("ff fd 1f");
  Bytes all_data = a;
  all_data.insert(all_data.end(), b.begin(), b.end());
  all_data.insert(all_data.end(), c.begin(), c.end());

  TelnetOutput probe(true);
  // Data and commands alternate, and both kinds contain 255s, so the cut passes through plain
  // bytes, escaped pairs and commands in turn.
  auto fill = [&](TelnetOutput& out) {
    out.append_data(a.data(), a.size());
    out.append_commands(will_ttype);
    out.append_data(b.data(), b.size());
    out.append_commands(sub);
    out.append_data(c.data(), c.size());
    out.append_commands(do_naws);
  };
  // Filled just to learn the length on the wire, escapes included: 9 + 3 + 4 + 9 + 6 + 3 = 34
  // bytes.
  fill(probe);
  const size_t total = probe.size();
  for (size_t sent = 0; sent <= total; ++sent) {
    SCOPED_TRACE("handed over " + std::to_string(sent));
    TelnetOutput out(true);
    fill(out);
    // The bytes handed over are copied before consume() gives them up. With 3 sent the wire ends
    // in half a pair, "61 62 ff"; the discard has to keep the second 255, or the 255 of the next
    // command would complete the pair and the command would turn into data.
    Bytes wire(out.front(), out.front() + sent);
    out.consume(sent);
    out.discard_data();
    wire.insert(wire.end(), out.front(), out.front() + out.size());
    // A marker that occurs nowhere in the data: a command or pair left open would swallow it or
    // change it.
    wire.push_back('Z');

    TelnetDecoder d;
    const Decoded r = decode_pieces(d, {wire});
    // Fatal on failure, because back() and end() - 1 below need at least one byte.
    ASSERT_FALSE(r.data.empty());
    EXPECT_EQ(r.data.back(), 'Z') << show(wire);
    const Bytes data(r.data.begin(), r.data.end() - 1);
    EXPECT_LE(data.size(), all_data.size());
    EXPECT_TRUE(std::equal(data.begin(), data.end(), all_data.begin())) << show(data);
    // WILL 18 is refused with DONT 18, DO 1f with WONT 1f: both commands
    // arrived whole, whatever was cut.
    EXPECT_EQ(show(r.answers), show(hex("ff fe 18 ff fc 1f")));
  }
}

TEST(TelnetOutput, LongOutputConsumedInPiecesStaysInOrder) {
  Bytes data;
  // The i / 1000 term breaks the 256-byte period of i * 7, so a block that is lost or moved by a
  // multiple of 256 bytes still shows.
  for (size_t i = 0; i < (size_t{300} << 10); ++i) data.push_back(static_cast<uint8_t>(i * 7 + i / 1000));
  Bytes want;
  append_escaped(data.data(), data.size(), want);
  TelnetOutput out(true);
  Bytes got;
  for (size_t i = 0; i < data.size(); i += 50'000) {
    out.append_data(data.data() + i, std::min<size_t>(50'000, data.size() - i));
    // Less is taken than a full round adds, so a backlog builds up and later appends meet a partly
    // consumed buffer. Seven rounds cover the 307200 bytes, the last one adding 7200.
    const size_t k = std::min<size_t>(out.size(), 33'333);
    got.insert(got.end(), out.front(), out.front() + k);
    out.consume(k);
  }
  got.insert(got.end(), out.front(), out.front() + out.size());
  out.consume(out.size());
  EXPECT_EQ(out.size(), 0u);
  // Compared as a plain truth value, which keeps a failure from printing two vectors of this size.
  EXPECT_TRUE(got == want);
}

}  // namespace
}  // namespace kestav::telnet
