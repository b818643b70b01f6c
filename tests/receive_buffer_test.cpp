// SPDX-License-Identifier: GPL-3.0-or-later
// The receive buffer's own encoding: what received text keeps, the marks of
// a sent line, the cut, BUFFER.TXT's text and the pieces a reader gives.
#include "core/receive_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kestav {
namespace {

using namespace std::string_literals;
using Kind = ReceiveBuffer::Piece::Kind;

TEST(ReceiveBufferTest, ReceivedTextKeepsAllButBelLfVtFf) {
  struct Case {
    std::string received, kept;
  };
  const Case cases[] = {
      {"abc\r\n", "abc\r"},
      {"\n\rx", "\rx"},
      {"a\ab\vc\fd", "abcd"},  // the path for text with BEL, VT or FF
      {"\0\x01\x02\x1b\t\b\xaa\xff"s, "\0\x01\x02\x1b\t\b\xaa\xff"s},
      {"\n\n\n", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    ReceiveBuffer b;
    b.add_received("<");
    b.add_received(c.received);
    EXPECT_EQ(b.text(), "<" + c.kept) << c.received;
  }
}

TEST(ReceiveBufferTest, SentLinesAndTheCut) {
  ReceiveBuffer b;
  b.add_sent_line("");
  b.add_sent_line("hi");
  EXPECT_EQ(b.text(), "\x01\0\r\x01hi\0\r"s);
  b.cut();
  EXPECT_EQ(b.size(), 8u) << "a short buffer is not cut";
  b.add_received(std::string(ReceiveBuffer::kLimit, 'x'));
  b.cut();
  EXPECT_EQ(b.text(), std::string(ReceiveBuffer::kLimit, 'x'));
  b.add_received("\0"s);
  b.cut();
  EXPECT_EQ(b.text(), std::string(ReceiveBuffer::kLimit - 1, 'x') + "\0"s);
}

// Batches of every size, cut before each as the display does, and the
// buffer's text, size, disk text and reader against a plain string cut the
// obvious way; then clear() after a cut.
TEST(ReceiveBufferTest, ManyCutsKeepTheLastCharacters) {
  ReceiveBuffer b;
  std::string want;
  uint32_t seed = 7;
  const auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  for (int batch = 0; batch < 400; ++batch) {
    b.cut();
    if (want.size() > ReceiveBuffer::kLimit) want.erase(0, want.size() - ReceiveBuffer::kLimit);
    ASSERT_EQ(b.text(), want) << "batch " << batch;
    const size_t n = batch % 50 == 49 ? ReceiveBuffer::kLimit + 100 : (next() >> 8) % 9000;
    std::string bytes;
    for (size_t i = 0; i < n; ++i) bytes += static_cast<char>('a' + (next() >> 16) % 26);
    if (batch % 7 == 0) {
      b.add_sent_line(bytes.substr(0, 20));
      want += "\x01" + bytes.substr(0, 20) + "\0\r"s;
    } else {
      b.add_received(bytes);
      want += bytes;
    }
    ASSERT_EQ(b.text(), want) << "batch " << batch << ", before its cut";
  }
  EXPECT_EQ(b.size(), want.size());
  std::string read;
  for (ReceiveBuffer::Reader r(b, b.size()); !r.done();) read += r.next().text;
  EXPECT_EQ(read, want);
  b.clear();
  EXPECT_EQ(b.text(), "");
  b.add_received("again");
  b.cut();
  EXPECT_EQ(b.text(), "again");
}

TEST(ReceiveBufferTest, DiskTextEndsEveryCrWithLf) {
  ReceiveBuffer b;
  b.add_received("AB\r");
  b.add_sent_line("X");
  b.add_received("\r\r");
  EXPECT_EQ(b.disk_text(), "AB\r\n\x01X\0\r\n\r\n\r\n"s);
}

TEST(ReceiveBufferTest, ReaderGivesRunsMarksAndLineEnds) {
  ReceiveBuffer b;
  b.add_received("news\r\r");
  b.add_sent_line("hello");
  b.add_received("ok\x01\0tail"s);  // marks from the TNC read back as marks
  struct Want {
    Kind kind;
    std::string text;
  };
  const std::vector<Want> want = {
      {Kind::Text, "news"},      {Kind::LineEnd, "\r"},  {Kind::LineEnd, "\r"}, {Kind::SentStart, "\x01"},
      {Kind::Text, "hello"},     {Kind::SentEnd, "\0"s}, {Kind::LineEnd, "\r"}, {Kind::Text, "ok"},
      {Kind::SentStart, "\x01"}, {Kind::SentEnd, "\0"s}, {Kind::Text, "tail"},
  };
  ReceiveBuffer::Reader r(b, b.size());
  size_t read = 0;
  for (const Want& w : want) {
    ASSERT_FALSE(r.done());
    const ReceiveBuffer::Piece p = r.next();
    EXPECT_EQ(p.kind, w.kind) << w.text;
    EXPECT_EQ(p.text, w.text);
    read += w.text.size();
    EXPECT_EQ(r.position(), read);
  }
  EXPECT_TRUE(r.done());

  // A reader over the first characters only stops inside a run.
  ReceiveBuffer::Reader first(b, 2);
  EXPECT_EQ(first.next().text, "ne");
  EXPECT_TRUE(first.done());
}

}  // namespace
}  // namespace kestav
