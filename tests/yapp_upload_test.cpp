// SPDX-License-Identifier: GPL-3.0-or-later
// YAPPU from the command line, byte for byte on the wire, against a
// scripted receiving station on the test platform's virtual clock.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/flow_control.h"
#include "core/windows.h"
#include "platform/kerror.h"
#include "program/main_loop.h"
#include "support/kestav_fixture.h"
#include "support/yapp_receiver_peer.h"
#include "yapp/packets.h"

namespace kestav::testing {
namespace {

using sim::SimPlatform;
using Peer = YappReceiverPeer;

const std::string kSetup =
    "\x03"
    "8 on\rXflow on\rtxflow on\rtrflow off\rPACLEN 255\rt\r";
// The end of every upload that got past opening its file: three ETX, CONV,
// and the CR alone that the dispatcher sends after a closed upload.
const std::string kClosing =
    "\x03\x03\x03"
    "CONV\r\r";
const std::string kSi = yapp::packet_si();
const std::string kEf = yapp::packet_ef();
const std::string kEt = yapp::packet_et();
constexpr double kTick = 0.0549;  // delays end on whole clock ticks

std::string file_bytes(size_t n, unsigned seed = 7) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen() & 0xff);
  return s;
}

std::string hd(const std::string& name, size_t length) {
  std::string text = name + '\0' + std::to_string(length) + '\0';
  return std::string{'\x01', static_cast<char>(text.size())} + text;
}

std::string dt(const std::string& data) {
  return std::string{'\x02', static_cast<char>(data.size() & 0xff)} + data;
}

double seconds(Nanos t) {
  return static_cast<double>(t) / 1e9;
}

class YappUploadTest : public KestavTest {
 protected:
  void SetUp() override {
    ready();
    before_ = scr().image();
  }

  // Types the command and the name, and runs the program until it idles.
  void upload(const std::string& name, const std::string& more_keys = "") {
    w.type("YAPPU\r" + name + "\r" + more_keys);
    step([&] { main_loop(app); });
  }

  std::string tnc(int row, int col, size_t n) const { return tnc_row(row).substr(col - 1, n); }
  uint8_t attr(int row, int col) const { return svc.screen.at(3 + row, col).attr; }

  // When the byte at this offset of everything sent was written.
  Nanos written_at(size_t offset) const {
    size_t start = 0;
    for (const auto& c : w.sent_log) {
      if (offset < start + c.bytes.size()) return c.at;
      start += c.bytes.size();
    }
    return -1;
  }

  // The screen is as it was before the command, except for one row of it
  // if asked. The command window is the dispatcher's: it blanks it in its
  // own colours before the command starts, so only its characters count.
  void expect_screen_back(int except_row = 0) {
    const ScreenImage now = scr().image();
    for (size_t i = 0; i < now.size(); ++i) {
      const int r = static_cast<int>(i / 160) + 1;
      if (r == except_row || (r == 24 && i % 2 == 1)) continue;
      ASSERT_EQ(now[i], before_[i]) << "screen not put back: row " << r << ", column " << i % 160 / 2 + 1;
    }
  }

  // The program is back between lines: screen as before, nothing left on.
  void expect_back_between_lines() {
    expect_screen_back();
    EXPECT_FALSE(svc.loop.receive_event_on());
    EXPECT_FALSE(svc.files.is_open(5));
    EXPECT_FALSE(app.flow.stop_requested);
    EXPECT_FALSE(app.flow.paused);
  }

  ScreenImage before_{};
};

TEST_F(YappUploadTest, ThreeHundredByteFileGoesOutPacketByPacketWithItsPauses) {
  const std::string data = file_bytes(300);
  write_file("NOTE.TXT", data);
  Peer peer(w);
  const double typed_at = seconds(w.t);
  upload("NOTE.TXT");

  const std::string head = kSetup + kSi + hd("NOTE.TXT", 300);
  const std::string blocks = dt(data.substr(0, 256)) + dt(data.substr(256));
  ASSERT_EQ(w.sent, head + blocks + kEf + kEt + kClosing);
  EXPECT_EQ(peer.name, "NOTE.TXT");
  EXPECT_EQ(peer.data, data);
  EXPECT_EQ(peer.blocks, (std::vector<size_t>{256, 44}));
  EXPECT_EQ(peer.stray, "");

  // SI after the 10-second pause, HD once RR is read after the 2 seconds
  // that follow SI, the data 2 seconds after HD, EF 4 seconds after the
  // last byte, ET as soon as AF is in.
  const double si = seconds(written_at(kSetup.size()));
  const double hd_time = seconds(written_at(kSetup.size() + 2));
  const double dt_time = seconds(written_at(head.size()));
  const double ef = seconds(written_at(head.size() + blocks.size()));
  const double et = seconds(written_at(head.size() + blocks.size() + 2));
  const double etx = seconds(written_at(head.size() + blocks.size() + 4));
  const double conv = seconds(written_at(head.size() + blocks.size() + 7));
  EXPECT_NEAR(si - typed_at, 10, kTick);
  EXPECT_NEAR(hd_time - si, 2, kTick);
  EXPECT_NEAR(dt_time - hd_time, 2, kTick);
  EXPECT_NEAR(ef - dt_time, 4, kTick);
  EXPECT_NEAR(et - ef, 0.5, 1e-6);  // the peer's latency
  // AT read at ET + 0.5; 2 quiet seconds, 2 more, the ETX bytes, 2 more, CONV.
  EXPECT_NEAR(etx - et, 0.5 + 2 + 2, kTick);
  EXPECT_NEAR(conv - etx, 2, kTick);

  expect_back_between_lines();
  EXPECT_EQ(app.session.receive_buffer.text(),
            std::string("\x01\0\r", 3));  // the empty line the dispatcher sent
  EXPECT_EQ(read_file("NOTE.TXT"), data);
}

// The TNC answers the escape out of transparent mode with its prompt,
// with or without a line end before it: none of that answer reaches the
// screen. Other bytes lose four, as ever, and the rest is shown.
TEST_F(YappUploadTest, TheTncsPromptAfterTheEscapeIsDroppedWithItsLineEnd) {
  struct Case {
    const char* what;
    std::string answer;
    std::string left;  // for the main loop
  };
  write_file("NOTE.TXT", file_bytes(300));
  for (const Case& c : {Case{"prompt alone", "cmd:", ""}, Case{"CR LF and the prompt", "\r\ncmd:", ""},
                        Case{"CR and the prompt", "\rcmd:", ""}, Case{"other text", "abcdefgh", "efgh"}}) {
    SCOPED_TRACE(c.what);
    w.sent.clear();
    app.session.receive_buffer.clear();
    select_tnc_window(app);
    scr().clear();
    app.tnc_cursor = scr().save_cursor();
    Peer peer(w);
    bool answered = false;
    const auto peer_rule = w.on_write;
    w.on_write = [&, peer_rule](SimPlatform& p, const std::string& chunk) {
      peer_rule(p, chunk);
      if (!answered && peer.complete() && p.sent.ends_with("\x03\x03\x03")) {
        answered = true;
        p.tnc_sends_at(p.t + SimPlatform::sec(1), c.answer);
      }
    };
    upload("NOTE.TXT");
    w.on_write = nullptr;
    ASSERT_TRUE(answered);
    EXPECT_TRUE(w.sent.ends_with(kClosing));
    EXPECT_EQ(app.session.receive_buffer.text(), std::string("\x01\0\r", 3) + c.left);
    for (int r = 1; r <= 18; ++r) EXPECT_EQ(tnc_row(r).find("d:"), std::string::npos) << "row " << r;
  }
}

TEST_F(YappUploadTest, PanelShowsEachStageInItsPlaceAndColours) {
  write_file("NOTE.TXT", file_bytes(300));
  Peer::Options o;
  o.ignore_et = 1;
  Peer peer(w, o);
  std::vector<std::string> seen;
  int ets = 0;
  peer.on_event = [&](Peer&, Peer::Event e) {
    switch (e) {
      case Peer::Event::Si:
        EXPECT_EQ(tnc(3, 11, 54), " \xc9" + std::string(50, '\xcd') + "\xbb ");
        EXPECT_EQ(tnc(4, 12, 52),
                  "\xba" + std::string(20, ' ') + "YAPP Upload" + std::string(19, ' ') + "\xba");
        EXPECT_EQ(tnc(5, 12, 52), "\xcc" + std::string(50, '\xcd') + "\xb9");
        for (int r = 7; r <= 11; ++r) EXPECT_EQ(tnc(r, 12, 52), "\xba" + std::string(50, ' ') + "\xba");
        EXPECT_EQ(tnc(13, 12, 52), "\xc8" + std::string(50, '\xcd') + "\xbc");
        EXPECT_EQ(tnc(14, 1, 80), std::string(80, ' '));
        EXPECT_EQ(tnc(6, 28, 22), "Waiting for Handshake ");
        EXPECT_EQ(tnc(12, 15, 41), "CTRL-B will EXIT Yapp Upload at any time ");
        EXPECT_EQ(attr(3, 12), 0x1F);
        EXPECT_EQ(attr(4, 33), 0x1D);
        EXPECT_EQ(attr(6, 28), 0x1E);
        EXPECT_EQ(attr(12, 15), 0x13);
        seen.push_back("si");
        break;
      case Peer::Event::Hd:
        EXPECT_EQ(tnc(6, 12, 52),
                  "\xba" + std::string(18, ' ') + "handshake done" + std::string(18, ' ') + "\xba");
        seen.push_back("hd");
        break;
      case Peer::Event::Ef:
        // The data panel as the last byte left it.
        EXPECT_EQ(tnc(6, 13, 30), "  Sending :- NOTE.TXT         ");
        EXPECT_EQ(tnc(7, 15, 24), "Length of file :-  300  ");
        EXPECT_EQ(tnc(8, 15, 23), "Number of Blocks :- 2  ");
        EXPECT_EQ(tnc(9, 15, 29), "Number of Blocks sent :-  2  ");
        EXPECT_EQ(tnc(10, 15, 20), "Bytes sent :-  300  ");
        EXPECT_EQ(tnc(11, 15, 22), "Bytes/Second :-  256  ");
        EXPECT_EQ(attr(7, 15), 0x1E);
        EXPECT_EQ(attr(10, 15), 0x17);
        EXPECT_EQ(attr(11, 15), 0x17);
        seen.push_back("ef");
        break;
      case Peer::Event::Et:
        if (++ets == 1) {
          EXPECT_EQ(tnc(6, 15, 40), std::string(8, ' ') + "1ST SIGNING OFF HANDSHAKE SENT  ");
          for (int r = 7; r <= 10; ++r) EXPECT_EQ(tnc(r, 15, 30), std::string(30, ' ')) << "row " << r;
          EXPECT_EQ(tnc(11, 15, 22), "Bytes/Second :-  256  ");
          seen.push_back("et1");
        } else {
          EXPECT_EQ(tnc(6, 15, 40), std::string(8, ' ') + "2ND SIGNING OFF HANDSHAKE SENT  ");
          seen.push_back("et2");
        }
        break;
      case Peer::Event::Block:
        break;
    }
  };
  upload("NOTE.TXT");
  EXPECT_EQ(seen, (std::vector<std::string>{"si", "hd", "ef", "et1", "et2"}));
  EXPECT_TRUE(peer.complete());
  expect_back_between_lines();
}

class YappUploadSizeTest : public YappUploadTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(YappUploadSizeTest, ReceiverReassemblesTheFileExactly) {
  const size_t n = GetParam();
  const std::string data = file_bytes(n, static_cast<unsigned>(n));
  write_file("DATA.BIN", data);
  Peer peer(w);
  std::string counter_row;  // as the last data byte left it
  peer.on_event = [&](Peer&, Peer::Event e) {
    if (e == Peer::Event::Ef && counter_row.empty()) counter_row = tnc(10, 15, 30);
  };
  upload("DATA.BIN");

  ASSERT_TRUE(peer.complete());
  if (n > 0) {
    const std::string shown = "Bytes sent :-  " + std::to_string(n) + " ";
    EXPECT_EQ(counter_row, shown + std::string(30 - shown.size(), ' '));
  }
  EXPECT_EQ(peer.name, "DATA.BIN");
  EXPECT_EQ(peer.length, static_cast<int32_t>(n));
  EXPECT_TRUE(peer.data == data) << "data differ";
  // 256 bytes a block from the start, the rest in the last one; an empty
  // file goes out as HD and EF with no DT at all.
  ASSERT_EQ(peer.blocks.size(), (n + 255) / 256);
  for (size_t i = 0; i + 1 < peer.blocks.size(); ++i) {
    ASSERT_EQ(peer.blocks[i], 256u) << "block " << i;
  }
  if (n > 0) {
    EXPECT_EQ(peer.blocks.back(), n - 256 * (peer.blocks.size() - 1));
  }
  EXPECT_EQ(peer.stray, "");
  EXPECT_EQ(peer.setup, kSetup);
  EXPECT_EQ(peer.tail, kClosing);
  EXPECT_EQ(peer.si_at.size(), 1u);
  EXPECT_EQ(peer.ef_at.size(), 1u);
  expect_back_between_lines();
}

INSTANTIATE_TEST_SUITE_P(Sizes, YappUploadSizeTest,
                         ::testing::Values(0, 1, 100, 255, 256, 257, 512, 300 * 1024 + 17),
                         ::testing::PrintToStringParamName());

TEST_F(YappUploadTest, EmptyFileSendsHeaderThenEndOfFileWithoutData) {
  write_file("EMPTY.TXT", "");
  Peer peer(w);
  upload("EMPTY.TXT");
  EXPECT_EQ(w.sent, kSetup + kSi + hd("EMPTY.TXT", 0) + kEf + kEt + kClosing);
  EXPECT_TRUE(peer.complete());
}

TEST_F(YappUploadTest, HeaderCarriesTheNameExactlyAsTyped) {
  std::filesystem::create_directories(dir / "sub");
  write_file("sub/DATA.TXT", "abc");
  Peer peer(w);
  upload("sub/data.txt");
  EXPECT_EQ(peer.name, "sub/data.txt");
  EXPECT_EQ(peer.data, "abc");
}

TEST_F(YappUploadTest, FileThatShrinksDuringTheUploadStillSendsTheAnnouncedLength) {
  const std::string data = file_bytes(1000);
  write_file("DATA.BIN", data);
  Peer peer(w);
  peer.on_event = [&](Peer&, Peer::Event e) {
    if (e == Peer::Event::Hd) std::filesystem::resize_file(dir / "DATA.BIN", 100);
  };
  upload("DATA.BIN");
  ASSERT_TRUE(peer.complete());
  EXPECT_EQ(peer.length, 1000);
  EXPECT_TRUE(peer.data == data.substr(0, 100) + std::string(900, '\0')) << "data differ";
}

struct HandshakeCase {
  const char* name;
  std::string rr;     // the receiver's answer to a good SI
  int wrong_answers;  // SIs answered with ACK and a wrong byte first
  friend void PrintTo(const HandshakeCase& c, std::ostream* os) { *os << c.name; }
};

class YappHandshakeTest : public YappUploadTest, public ::testing::WithParamInterface<HandshakeCase> {};

TEST_P(YappHandshakeTest, HeaderFollowsOnlyAckDirectlyFollowedByOne) {
  const HandshakeCase& c = GetParam();
  write_file("NOTE.TXT", file_bytes(300));
  Peer::Options o;
  o.rr = c.rr;
  o.wrong_answers = c.wrong_answers;
  Peer peer(w, o);
  int sis = 0;
  peer.on_event = [&](Peer&, Peer::Event e) {
    if (e != Peer::Event::Si || ++sis == 1) return;
    EXPECT_EQ(tnc(6, 28, 21), "Waiting for Handshake");  // shown again by the restart
  };
  upload("NOTE.TXT");

  ASSERT_EQ(peer.si_at.size(), static_cast<size_t>(c.wrong_answers + 1));
  // Each wrong answer is read 2 s after its SI; the line is drained and
  // the next SI follows 10 s later.
  for (size_t i = 1; i < peer.si_at.size(); ++i)
    EXPECT_NEAR(seconds(peer.si_at[i] - peer.si_at[i - 1]), 12, 2 * kTick);
  const std::string sis_sent = [&] {
    std::string s;
    for (int i = 0; i <= c.wrong_answers; ++i) s += kSi;
    return s;
  }();
  EXPECT_EQ(w.sent.substr(0, kSetup.size() + sis_sent.size() + 1), kSetup + sis_sent + "\x01");
  EXPECT_TRUE(peer.complete());
  EXPECT_EQ(peer.data, file_bytes(300));
  EXPECT_EQ(peer.stray, "");
  expect_back_between_lines();
}

INSTANTIATE_TEST_SUITE_P(
    Answers, YappHandshakeTest,
    ::testing::Values(HandshakeCase{"Plain", std::string("\x06\x01", 2), 0},
                      HandshakeCase{"TncTextBeforeAck", std::string("cmd:\rTRANS\r\x06\x01", 13), 0},
                      HandshakeCase{"SecondAckKeepsTheMark", std::string("\x06\x06\x01", 3), 0},
                      HandshakeCase{"RrTwiceIsHarmless", std::string("\x06\x01\x06\x01", 4), 0},
                      HandshakeCase{"WrongByteAfterAckRestarts", std::string("\x06\x01", 2), 1},
                      HandshakeCase{"EachWrongAnswerRestartsAgain", std::string("\x06\x01", 2), 2}),
    ::testing::PrintToStringParamName());

TEST_F(YappUploadTest, CancelWhileDrainingEndsWithoutSendingInit) {
  write_file("NOTE.TXT", file_bytes(300));
  Peer peer(w);
  // The cancel comes while the name is being typed, so it is waiting when
  // the line is drained.
  w.tnc_sends_at(SimPlatform::sec(0.5), "\x18");
  w.type("YAPPU\r");
  w.type_at(SimPlatform::sec(1), "NOTE.TXT\r");
  step([&] { main_loop(app); });
  EXPECT_EQ(w.sent, kSetup + kClosing);
  // 1 s after the cancel is read, then 2 quiet seconds and 2 more.
  EXPECT_NEAR(seconds(written_at(kSetup.size())) - 1, 1 + 2 + 2, 2 * kTick);
  expect_back_between_lines();
}

TEST_F(YappUploadTest, NoAnswerToEndOfFileResendsItEvery90Seconds) {
  write_file("NOTE.TXT", file_bytes(300));
  Peer::Options o;
  o.ignore_ef = 2;
  o.ignore_et = 1;
  Peer peer(w, o);
  int efs = 0;
  peer.on_event = [&](Peer&, Peer::Event e) {
    // Each resend redraws the status row, which the second EF finds there.
    if (e == Peer::Event::Ef && ++efs > 1) {
      EXPECT_EQ(tnc(6, 23, 30), "1ST SIGNING OFF HANDSHAKE SENT");
    }
  };
  upload("NOTE.TXT");
  ASSERT_EQ(peer.ef_at.size(), 3u);
  EXPECT_EQ(peer.ef_at[1] - peer.ef_at[0], SimPlatform::sec(90));
  EXPECT_EQ(peer.ef_at[2] - peer.ef_at[1], SimPlatform::sec(90));
  ASSERT_EQ(peer.et_at.size(), 2u);
  EXPECT_EQ(peer.et_at[1] - peer.et_at[0], SimPlatform::sec(90));
  EXPECT_TRUE(peer.complete());
  EXPECT_EQ(peer.tail, kClosing);
}

TEST_F(YappUploadTest, ResendStillComesWhenTheTimeOfDayPassesMidnight) {
  w.start_time = LocalTime{1995, 3, 14, 23, 59, 0, 0};
  write_file("NOTE.TXT", file_bytes(300));
  Peer::Options o;
  o.ignore_ef = 1;
  Peer peer(w, o);
  upload("NOTE.TXT");
  ASSERT_EQ(peer.ef_at.size(), 2u);
  EXPECT_EQ(peer.ef_at[1] - peer.ef_at[0], SimPlatform::sec(90));
  EXPECT_TRUE(peer.complete());
}

// The panel's rate is the bytes sent over the seconds since the data began,
// whether or not the time of day passes midnight in between.
class YappUploadRateTest : public YappUploadTest, public ::testing::WithParamInterface<int> {};

TEST_P(YappUploadRateTest, RateCountsTheSecondsSinceTheStart) {
  write_file("DATA.BIN", file_bytes(3000));
  Peer peer(w);
  int blocks = 0;
  long long rate = -1;
  peer.on_event = [&](Peer&, Peer::Event e) {
    if (e == Peer::Event::Si) {
      // The clock says this second of the day as the upload begins.
      const Nanos at = GetParam() * kSecond - w.t;
      w.start_time = LocalTime{1995,
                               3,
                               14,
                               static_cast<int>(at / kSecond / 3600),
                               static_cast<int>(at / kSecond / 60 % 60),
                               static_cast<int>(at / kSecond % 60),
                               at % kSecond};
    }
    if (e == Peer::Event::Block && ++blocks == 2) {
      w.tnc_sends_at(w.t, "\x13");
      w.tnc_sends_at(w.t + SimPlatform::sec(10), "\x11");
    }
    if (e == Peer::Event::Ef && rate < 0) {
      const std::string row = tnc(11, 15, 30);
      ASSERT_EQ(row.rfind("Bytes/Second :- ", 0), 0u) << row;
      rate = std::stoll(row.substr(16));
    }
  };
  upload("DATA.BIN");
  ASSERT_TRUE(peer.complete());
  // The last full block's rate: 11 blocks of 256 bytes over the 10 s pause,
  // the handshakes' seconds before it and the second counted for the start.
  EXPECT_GE(rate, 11 * 256 / 14);
  EXPECT_LE(rate, 11 * 256 / 10);
}

INSTANTIATE_TEST_SUITE_P(TimesOfDay, YappUploadRateTest,
                         ::testing::Values(12 * 3600,       // noon
                                           24 * 3600 - 5),  // 5 s before midnight
                         [](const ::testing::TestParamInfo<int>& i) {
                           return i.param == 12 * 3600 ? "Noon" : "BeforeMidnight";
                         });

TEST_F(YappUploadTest, EotAloneAfterAfEndsTheTransfer) {
  write_file("NOTE.TXT", file_bytes(300));
  Peer::Options o;
  o.at = "\x04";
  Peer peer(w, o);
  upload("NOTE.TXT");
  EXPECT_TRUE(peer.complete());
  EXPECT_EQ(peer.et_at.size(), 1u);
  EXPECT_EQ(peer.tail, kClosing);
}

TEST_F(YappUploadTest, XoffHoldsTheDataBackUntilXon) {
  const std::string data = file_bytes(4000);
  write_file("DATA.BIN", data);
  Peer peer(w);
  Nanos xoff_at = -1;
  peer.on_event = [&](Peer&, Peer::Event e) {
    if (e != Peer::Event::Block || xoff_at >= 0) return;
    xoff_at = w.t;
    w.tnc_sends_at(w.t, "\x13");
    w.tnc_sends_at(w.t + SimPlatform::sec(5), "\x11");
  };
  upload("DATA.BIN");

  ASSERT_TRUE(peer.complete());
  EXPECT_EQ(peer.data, data);
  EXPECT_EQ(peer.stray, "");
  // Nothing goes out during the pause; it starts within the next block.
  size_t before_pause = 0;
  for (const auto& c : w.sent_log) {
    EXPECT_FALSE(c.at > xoff_at && c.at < xoff_at + SimPlatform::sec(5)) << "sent during the pause";
    if (c.at == xoff_at) before_pause += c.bytes.size();
  }
  const size_t head = kSetup.size() + kSi.size() + hd("DATA.BIN", 4000).size();
  EXPECT_GT(w.sent.size(), before_pause + head);
  EXPECT_LT(before_pause, 2 * 258u);
  EXPECT_GT(before_pause, 258u - head);  // the first block at least
}

// The count "Bytes sent" in a screen, or -1 when the row does not show one.
long long bytes_sent_shown(const Screen& s) {
  const std::string row = s.row_text(3 + 10).substr(14, 30);
  const std::string label = "Bytes sent :- ";
  if (row.compare(0, label.size(), label) != 0) return -1;
  return std::stoll(row.substr(label.size()));
}

// The panel's count is put on the screen in pieces; every screen drawn
// during the data, and the screen the break key leaves behind, must show it
// as counting every byte would: the data bytes taken so far. Screens drawn
// in the XOFF pause are drawn in the middle of a block, right after the
// bytes taken so far went out.
TEST_F(YappUploadTest, EveryScreenDrawnShowsTheBytesSentSoFar) {
  const std::string data = file_bytes(3000);
  write_file("DATA.BIN", data);
  Peer peer(w);
  int blocks = 0;
  peer.on_event = [&](Peer&, Peer::Event e) {
    if (e != Peer::Event::Block) return;
    if (++blocks == 2) {
      w.tnc_sends_at(w.t, "\x13");
      w.tnc_sends_at(w.t + SimPlatform::sec(5), "\x11");
    }
  };
  int drawn = 0, mid_block = 0;
  w.on_present = [&](SimPlatform&, const Screen& s) {
    const long long shown = bytes_sent_shown(s);
    if (shown < 0 || peer.ef_at.size() > 0) return;
    ++drawn;
    if (peer.data.size() % 256 != 0) ++mid_block;
    EXPECT_EQ(shown, static_cast<long long>(peer.data.size())) << "screen " << drawn;
  };
  upload("DATA.BIN");
  ASSERT_TRUE(peer.complete());
  EXPECT_EQ(peer.data, data);
  EXPECT_GT(drawn, 2);
  EXPECT_GT(mid_block, 0);  // the pause came inside a block
}

// A full block's bytes are sent at 235 and counted on the panel at 236: a
// port that fails as a block goes out is reported at 235, and an XOFF pause
// that comes inside a block waits at 236, the step it came after.
TEST_F(YappUploadTest, FullBlockFailureIsReportedAtTheSendStep) {
  write_file("DATA.BIN", file_bytes(3000));
  Peer peer(w);
  const auto rule = w.on_write;
  bool failed = false;
  w.on_write = [&](SimPlatform& p, const std::string& chunk) {
    rule(p, chunk);
    if (!failed && !peer.blocks.empty()) {
      failed = true;
      throw KError(err::kDeviceIoError);
    }
  };
  upload("DATA.BIN");
  ASSERT_TRUE(failed);
  bool reported = false;
  for (int r = 1; r <= 18; ++r) reported = reported || tnc_row(r).find(" ERROR CODE  57  AT LINE  235 ") == 0;
  EXPECT_TRUE(reported);
}

TEST_F(YappUploadTest, XoffPauseInsideAFullBlockWaitsAtThePanelStep) {
  write_file("DATA.BIN", file_bytes(3000));
  Peer peer(w);
  Nanos xoff_at = -1;
  int blocks = 0;
  peer.on_event = [&](Peer&, Peer::Event e) {
    if (e != Peer::Event::Block || ++blocks != 2) return;
    xoff_at = w.t;
    w.tnc_sends_at(w.t, "\x13");
    w.tnc_sends_at(w.t + SimPlatform::sec(5), "\x11");
  };
  std::vector<int> labels;  // of the screens drawn in the pause inside a block
  w.on_present = [&](SimPlatform& p, const Screen&) {
    if (xoff_at >= 0 && p.t >= xoff_at && p.t < xoff_at + SimPlatform::sec(5) && peer.data.size() % 256 != 0)
      labels.push_back(app.label);
  };
  upload("DATA.BIN");
  ASSERT_TRUE(peer.complete());
  ASSERT_FALSE(labels.empty());
  for (const int l : labels) EXPECT_EQ(l, 236);
}

TEST_F(YappUploadTest, BreakKeyInTheMiddleOfABlockLeavesItsCountOnTheScreen) {
  write_file("DATA.BIN", file_bytes(3000));
  Peer peer(w);
  // The break key comes while the first screen of the data is drawn, after
  // a block; it is noticed at the next look at the keyboard, some bytes into
  // the next block, none of which has gone out yet.
  long long written = -1;  // data bytes out when the break key came
  w.on_present = [&](SimPlatform&, const Screen& s) {
    if (written >= 0 || bytes_sent_shown(s) <= 0) return;
    w.break_flag = true;
    written = static_cast<long long>(peer.data.size());
  };
  w.type("YAPPU\rDATA.BIN\r");
  bool ended = false;
  try {
    step([&] { main_loop(app); });
  } catch (const BreakOrSignal&) {
    ended = true;
  }
  ASSERT_TRUE(ended);
  ASSERT_GT(written, 0);
  EXPECT_EQ(static_cast<long long>(peer.data.size()), written);
  const long long shown = bytes_sent_shown(scr());
  EXPECT_GT(shown, written);
  EXPECT_LE(shown, written + 256);
}

TEST_F(YappUploadTest, CtrlBEndsAnXoffPause) {
  write_file("DATA.BIN", file_bytes(4000));
  Peer peer(w);
  Nanos xoff_at = -1;
  peer.on_event = [&](Peer&, Peer::Event e) {
    if (e != Peer::Event::Block || xoff_at >= 0) return;
    xoff_at = w.t;
    w.tnc_sends_at(w.t, "\x13");  // and no XON ever
    w.key_at(w.t + SimPlatform::sec(3), "\x02");
  };
  upload("DATA.BIN");
  ASSERT_GE(xoff_at, 0);
  EXPECT_EQ(peer.ef_at.size(), 0u);
  ASSERT_GE(w.sent.size(), kClosing.size());
  EXPECT_EQ(w.sent.substr(w.sent.size() - kClosing.size()), kClosing);
  // Everything after the pause is the closing sequence.
  std::string after;
  for (const auto& c : w.sent_log)
    if (c.at > xoff_at) after += c.bytes;
  EXPECT_EQ(after, kClosing);
  expect_back_between_lines();
}

// A stray XOFF after the upload was stopped holds the closing sequence until
// XON, as flow control must; the command window says why meanwhile, and the
// screen is put back when the pause ends.
TEST_F(YappUploadTest, StrayXoffAfterAStopIsShownWhileItHolds) {
  write_file("DATA.BIN", file_bytes(100));
  Peer::Options o;
  o.ignore_ef = 9;
  Peer peer(w, o);
  peer.on_event = [&](Peer&, Peer::Event e) {
    if (e != Peer::Event::Ef) return;
    w.key_at(w.t + SimPlatform::sec(1), "\x02");
    w.tnc_sends_at(w.t + SimPlatform::sec(1.5), "\x13");  // and no XON
  };
  bool held = false;
  w.script([&](SimPlatform& p) {
    held = true;
    EXPECT_TRUE(app.flow.paused);
    EXPECT_EQ(row(24).substr(1, 77),
              "Paused: the TNC sent XOFF. Waiting for XON; CTRL-B ends the pause." + std::string(11, ' '));
    EXPECT_EQ(scr().at(24, 2).attr, 0x1E);
    expect_screen_back(24);  // the panel is gone already
    p.tnc_sends("\x11");
  });
  upload("DATA.BIN");
  ASSERT_TRUE(held);
  EXPECT_EQ(w.sent, kSetup + kSi + hd("DATA.BIN", 100) + dt(file_bytes(100)) + kEf + kClosing);
  expect_back_between_lines();
}

enum class Stage { Drain, AwaitRr, FullBlock, LastBlock, AwaitAf, AwaitAt };

struct StopCase {
  const char* name;
  Stage stage;
  size_t size;
  friend void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }
};

class YappStopTest : public YappUploadTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(YappStopTest, CtrlBRunsTheClosingSequenceAndSendsNothingElse) {
  const StopCase& c = GetParam();
  const std::string data = file_bytes(c.size);
  write_file("DATA.BIN", data);
  Peer::Options o;
  if (c.stage == Stage::AwaitRr) o.rr = "";
  if (c.stage == Stage::AwaitAf) o.ignore_ef = 9;
  if (c.stage == Stage::AwaitAt) o.ignore_et = 9;
  Peer peer(w, o);
  const std::string ctrl_b = "\x02";
  peer.on_event = [&](Peer&, Peer::Event e) {
    const bool now = (c.stage == Stage::AwaitRr && e == Peer::Event::Si) ||
                     ((c.stage == Stage::FullBlock || c.stage == Stage::LastBlock) && e == Peer::Event::Hd) ||
                     (c.stage == Stage::AwaitAf && e == Peer::Event::Ef) ||
                     (c.stage == Stage::AwaitAt && e == Peer::Event::Et);
    if (now) w.key_at(w.t + SimPlatform::sec(1), ctrl_b);
  };
  upload("DATA.BIN", c.stage == Stage::Drain ? ctrl_b : "");

  const std::string head = kSetup + kSi + hd("DATA.BIN", c.size);
  std::string expected;
  switch (c.stage) {
    case Stage::Drain:
      expected = kSetup;
      break;
    case Stage::AwaitRr:
      expected = kSetup + kSi;
      break;
    case Stage::FullBlock:  // stops after the first data byte
      expected = head + std::string("\x02\x00", 2) + data.substr(0, 1);
      break;
    case Stage::LastBlock:  // not looked at until EF has gone
      expected = head + dt(data) + kEf;
      break;
    case Stage::AwaitAf:
      expected = head + dt(data) + kEf;
      break;
    case Stage::AwaitAt:
      expected = head + dt(data) + kEf + kEt;
      break;
  }
  EXPECT_EQ(w.sent, expected + kClosing);
  expect_back_between_lines();
  EXPECT_EQ(app.session.command_line, "");
}

INSTANTIATE_TEST_SUITE_P(Stages, YappStopTest,
                         ::testing::Values(StopCase{"Drain", Stage::Drain, 100},
                                           StopCase{"AwaitRr", Stage::AwaitRr, 100},
                                           StopCase{"FullBlock", Stage::FullBlock, 1000},
                                           StopCase{"LastBlock", Stage::LastBlock, 100},
                                           StopCase{"AwaitAf", Stage::AwaitAf, 100},
                                           StopCase{"AwaitAt", Stage::AwaitAt, 100}),
                         ::testing::PrintToStringParamName());

// The far end stops taking bytes in the middle of the data: the upload waits
// for it as any wait does. CTRL-B runs the closing sequence (the data not
// sent is dropped), the break key and a signal end the program when they
// come, and meanwhile the panel is drawn and what arrives is taken in.
struct StalledCase {
  const char* name;
  int end;  // -1 CTRL-B, 0 the break key, else a signal
};

class YappStalledTest : public YappUploadTest, public ::testing::WithParamInterface<StalledCase> {};

TEST_P(YappStalledTest, PortThatStopsTakingTheDataHoldsUpNothingButTheUpload) {
  const StalledCase& c = GetParam();
  const std::string data = file_bytes(6000);
  write_file("DATA.BIN", data);
  Peer peer(w);
  Nanos stalled_at = -1;
  int presents_then = 0;
  const Nanos end_after = SimPlatform::sec(40);
  peer.on_event = [&](Peer&, Peer::Event e) {
    if (e != Peer::Event::Block || stalled_at >= 0) return;
    stalled_at = w.t;
    presents_then = w.presents;
    w.stall_then_end("noise", end_after, c.end);
  };
  int ended = -1;
  try {
    upload("DATA.BIN");
  } catch (const BreakOrSignal& e) {
    ended = e.signal;
  }
  ASSERT_GE(stalled_at, 0);
  EXPECT_GT(w.presents, presents_then) << "the panel was not drawn while the port was stuck";
  EXPECT_EQ(w.pending_rx(), 0u) << "what arrived was not taken in";
  EXPECT_EQ(peer.blocks, std::vector<size_t>{256}) << "the peer took more than before it stopped";
  if (c.end >= 0) {
    EXPECT_EQ(ended, c.end);
    EXPECT_EQ(w.t, stalled_at + end_after) << "the end did not come at once";
    return;
  }
  EXPECT_EQ(ended, -1);
  EXPECT_GT(w.discarded, 0u) << "the data waiting for the port was not dropped";
  expect_back_between_lines();
  // The far end takes again: the closing sequence follows the first block.
  const size_t taken = w.sent.size();
  w.take_again();
  EXPECT_TRUE(svc.serial.flush());
  EXPECT_EQ(w.sent.substr(taken), kClosing);
  EXPECT_EQ(peer.ef_at.size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Ends, YappStalledTest,
                         ::testing::Values(StalledCase{"CtrlB", -1}, StalledCase{"BreakKey", 0},
                                           StalledCase{"Sighup", SIGHUP}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(YappUploadTest, EmptyNameLeavesThePanelAndSendsNothing) {
  upload("");
  EXPECT_EQ(w.sent, "");
  EXPECT_EQ(tnc(4, 33, 11), "YAPP Upload");
  EXPECT_EQ(tnc(13, 12, 1), "\xc8");
  EXPECT_FALSE(svc.files.is_open(5));
}

TEST_F(YappUploadTest, MissingFileIsReportedAndNotCreated) {
  upload("NOSUCH.TXT");
  EXPECT_EQ(w.sent, "");
  EXPECT_FALSE(exists("NOSUCH.TXT"));
  EXPECT_FALSE(svc.files.is_open(5));
  // The screen is back, with the report in the TNC window where the next
  // received text follows it.
  EXPECT_EQ(tnc(1, 1, 22), "NOSUCH.TXT not found. ");
  expect_screen_back(4);
  w.tnc_sends("hello");
  step([&] { main_loop(app); });
  EXPECT_EQ(tnc(2, 1, 6), "hello ");
}

TEST_F(YappUploadTest, NameTooLongForTheHeaderIsRefusedBeforeAnythingIsSent) {
  // 252 characters of name and 2 digits make a header text of 256 bytes.
  const std::string name = "./" + std::string(250, 'n');
  write_file(name.substr(2), "0123456789");
  upload(name);
  EXPECT_EQ(w.sent, "");
  EXPECT_EQ(tnc(1, 1, 35), "File name too long for Yapp Upload ");
  EXPECT_FALSE(svc.files.is_open(5));
  EXPECT_EQ(read_file(name.substr(2)), "0123456789");
}

TEST_F(YappUploadTest, NameThatJustFitsTheHeaderIsSent) {
  // 251 + 2 + 2 = 255 bytes of header text.
  const std::string name = "./" + std::string(249, 'n');
  write_file(name.substr(2), "0123456789");
  Peer peer(w);
  upload(name);
  EXPECT_EQ(w.sent.substr(kSetup.size() + 2, 2), "\x01\xff");
  EXPECT_EQ(peer.name, name);
  EXPECT_TRUE(peer.complete());
}

TEST_F(YappUploadTest, FileTooLargeForTheHeaderLengthIsRefused) {
  write_file("BIG.BIN", "");
  std::filesystem::resize_file(dir / "BIG.BIN", uintmax_t{1} << 31);  // sparse
  upload("BIG.BIN");
  EXPECT_EQ(w.sent, "");
  EXPECT_EQ(tnc(1, 1, 31), "File too large for Yapp Upload ");
  EXPECT_FALSE(svc.files.is_open(5));
}

}  // namespace
}  // namespace kestav::testing
