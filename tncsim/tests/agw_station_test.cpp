// SPDX-License-Identifier: GPL-3.0-or-later
// The station as Dire Wolf's client, against a scripted server on the
// virtual clock: registration, a caller's link, the station's text in
// frames no longer than PACLEN and no more of them than the window, the
// sign-off once Dire Wolf has nothing left, and the frames it must not
// take (other callers, other stations, kinds it does not know).
#include "tncsim/agw_station.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tnc/agw_frame.h"
#include "tncsim/tests/tncsim_dir.h"

namespace tncsim {
namespace {

namespace agw = tnc::agw;
using tncsim::testing::pattern_bytes;
using tncsim::testing::TempDir;

agw::Frame frame(char kind, std::string from, std::string to, std::string data = {}) {
  agw::Frame f;
  f.kind = kind;
  f.call_from = std::move(from);
  f.call_to = std::move(to);
  f.data = std::move(data);
  if (kind == 'D') f.pid = agw::kPidNoLayer3;
  return f;
}
agw::Frame registered(bool ok) {
  return frame('X', "MBOX", "", std::string(1, ok ? '\1' : '\0'));
}
agw::Frame outstanding(uint32_t n) {
  std::string d;
  for (int i = 0; i < 4; ++i) d.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
  return frame('Y', "MBOX", "G4XYZ", d);
}

class AgwStationTest : public ::testing::Test {
 protected:
  AgwStationTest() : station_(Station::Config{"MBOX", dir_.path(), yapp::Timing{}}), client_(station_) {
    client_.start(now_);
  }

  // What the client sent, as frames.
  std::vector<agw::Frame> sent() {
    decoder_.feed(client_.take_to_server());
    std::vector<agw::Frame> out;
    while (auto f = decoder_.next()) out.push_back(*f);
    return out;
  }
  void server(const agw::Frame& f, size_t cut = 0) {
    const std::string bytes = agw::encode(f);
    if (cut == 0) {
      client_.from_server(bytes, now_);
      return;
    }
    for (size_t i = 0; i < bytes.size(); i += cut) client_.from_server(bytes.substr(i, cut), now_);
  }
  void wait(Nanos d) {
    now_ += d;
    client_.advance(now_);
  }
  // Registered, and G4XYZ connected; the greeting's frames taken.
  void connect() {
    sent();
    server(registered(true));
    server(frame('C', "G4XYZ", "MBOX", "*** CONNECTED To Station G4XYZ\r"));
    sent();
  }
  // The data of the D frames among `frames`, each checked against PACLEN
  // and addressed from MBOX to G4XYZ.
  static std::string data_of(const std::vector<agw::Frame>& frames, size_t* count = nullptr) {
    std::string out;
    size_t n = 0;
    for (const auto& f : frames) {
      if (f.kind != 'D') continue;
      EXPECT_LE(f.data.size(), AgwStation::kPaclen);
      EXPECT_EQ(f.call_from, "MBOX");
      EXPECT_EQ(f.call_to, "G4XYZ");
      EXPECT_EQ(f.pid, agw::kPidNoLayer3);
      out += f.data;
      ++n;
    }
    if (count) *count = n;
    return out;
  }
  static size_t count_kind(const std::vector<agw::Frame>& frames, char kind) {
    return static_cast<size_t>(
        std::count_if(frames.begin(), frames.end(), [kind](const agw::Frame& f) { return f.kind == kind; }));
  }

  TempDir dir_;
  Nanos now_ = 0;
  Station station_;
  AgwStation client_;
  agw::Decoder decoder_;
};

TEST_F(AgwStationTest, RegistersItsCallAndTellsWhetherDireWolfTookIt) {
  const auto first = sent();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0], agw::register_call(0, "MBOX"));
  EXPECT_FALSE(client_.registered());

  server(registered(true));
  EXPECT_TRUE(client_.registered());
  EXPECT_TRUE(client_.failure().empty());
}

TEST_F(AgwStationTest, ARefusedCallEndsTheClientWithTheReason) {
  server(registered(false));
  EXPECT_FALSE(client_.registered());
  EXPECT_NE(client_.failure().find("MBOX"), std::string::npos) << client_.failure();
}

TEST_F(AgwStationTest, GreetsACallerAndAnswersItsLinesWhicheverWayTheStreamIsCut) {
  for (size_t cut : {0, 1, 7, 35, 36, 37}) {
    SCOPED_TRACE("pieces of " + std::to_string(cut));
    TempDir dir;
    Station station(Station::Config{"MBOX", dir.path(), yapp::Timing{}});
    AgwStation client(station);
    client.start(0);
    agw::Decoder dec;
    auto feed = [&](const agw::Frame& f) {
      const std::string bytes = agw::encode(f);
      const size_t step = cut == 0 ? bytes.size() : cut;
      for (size_t i = 0; i < bytes.size(); i += step) client.from_server(bytes.substr(i, step), 0);
    };
    auto text = [&] {
      dec.feed(client.take_to_server());
      std::vector<agw::Frame> frames;
      while (auto f = dec.next()) frames.push_back(*f);
      return data_of(frames);
    };
    feed(registered(true));
    feed(frame('C', "G4XYZ", "MBOX", "*** CONNECTED To Station G4XYZ\r"));
    EXPECT_TRUE(client.connected());
    EXPECT_EQ(client.peer(), "G4XYZ");
    EXPECT_EQ(text(), "Hello G4XYZ, this is MBOX, the tncsim mailbox.\rType H for help.\rMBOX>\r");
    feed(outstanding(0));
    feed(frame('D', "G4XYZ", "MBOX", "H"));
    feed(frame('D', "G4XYZ", "MBOX", "\r"));
    EXPECT_EQ(text().rfind("Commands of MBOX:\r", 0), 0u);
  }
}

TEST_F(AgwStationTest, SendsNoMoreFramesThanTheWindowUntilDireWolfHasSentThem) {
  connect();
  server(outstanding(0));
  dir_.write("big.txt", pattern_bytes(4000));
  // What the station says to these lines, straight from a station of its own
  // in a folder like this one.
  const std::vector<std::string> lines = {"H\r", "H\r", "H\r", "H\r", "L\r", "H\r", "H\r", "H\r", "H\r"};
  TempDir same;
  same.write("big.txt", pattern_bytes(4000));
  Station reference(Station::Config{"MBOX", same.path(), yapp::Timing{}});
  reference.connected("G4XYZ");
  reference.transmit(reference.tx_pending());
  for (const auto& l : lines) reference.receive(l, now_);
  const std::string expected = reference.transmit(reference.tx_pending());
  ASSERT_GT(expected.size(), (AgwStation::kWindow + 2) * AgwStation::kPaclen);

  std::string all;
  for (const auto& l : lines) all += l;
  server(frame('D', "G4XYZ", "MBOX", all));
  auto frames = sent();
  size_t n = 0;
  std::string text = data_of(frames, &n);
  EXPECT_EQ(n, AgwStation::kWindow) << "only a window's worth before Dire Wolf says it has sent some";
  EXPECT_EQ(count_kind(frames, 'Y'), 1u) << "one question, asked after the batch";
  EXPECT_EQ(frames.back().kind, 'Y');

  // Nothing more until the answer; while frames are out, it asks again
  // after a while rather than at every wake-up.
  wait(AgwStation::kPoll / 2);
  EXPECT_TRUE(sent().empty());
  server(outstanding(5));  // 2 have been acknowledged: room for 2
  frames = sent();
  text += data_of(frames, &n);
  EXPECT_EQ(n, 2u);
  server(outstanding(7));
  EXPECT_TRUE(sent().empty());
  wait(AgwStation::kPoll);
  frames = sent();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0], agw::outstanding_request(0, "MBOX", "G4XYZ"));
  // Drained: the rest goes out, window by window, unchanged and in order.
  for (int round = 0; round < 20 && station_.tx_pending() > 0; ++round) {
    server(outstanding(0));
    text += data_of(sent());
  }
  EXPECT_EQ(station_.tx_pending(), 0u);
  EXPECT_EQ(text, expected);
}

TEST_F(AgwStationTest, SignsOffOnlyOnceDireWolfHoldsNothingMoreForTheLink) {
  connect();
  server(outstanding(0));
  server(frame('D', "G4XYZ", "MBOX", "B\r"));
  auto frames = sent();
  EXPECT_EQ(data_of(frames), "73 de MBOX. Bye.\r");
  EXPECT_EQ(count_kind(frames, 'd'), 0u) << "the farewell is still on its way";
  server(outstanding(1));
  wait(AgwStation::kPoll);
  EXPECT_EQ(count_kind(sent(), 'd'), 0u);
  server(outstanding(0));
  frames = sent();
  ASSERT_EQ(count_kind(frames, 'd'), 1u);
  EXPECT_EQ(frames.back(), agw::disconnect(0, "MBOX", "G4XYZ"));
  // Dire Wolf confirms; the station listens for the next caller.
  server(frame('d', "G4XYZ", "MBOX", "*** DISCONNECTED From Station G4XYZ\r"));
  EXPECT_FALSE(client_.connected());
  wait(10 * kSecond);
  EXPECT_TRUE(sent().empty()) << "no second disconnect, no questions for a link that is gone";
}

TEST_F(AgwStationTest, TheLinkEndedByTheFarEndOrByRetriesLeavesTheStationReadyForTheNext) {
  for (const char* why :
       {"*** DISCONNECTED From Station G4XYZ\r", "*** DISCONNECTED RETRYOUT With G4XYZ\r"}) {
    SCOPED_TRACE(why);
    connect();
    server(outstanding(0));
    server(frame('D', "G4XYZ", "MBOX", "U\r"));  // a YAPP receive armed
    EXPECT_EQ(station_.mode(), Station::Mode::Receiving);
    sent();
    server(frame('d', "G4XYZ", "MBOX", why));
    EXPECT_FALSE(client_.connected());
    EXPECT_EQ(station_.mode(), Station::Mode::Lines);
    server(frame('D', "G4XYZ", "MBOX", "H\r"));  // late data of the old link
    EXPECT_TRUE(sent().empty());
  }
}

TEST_F(AgwStationTest, ASecondCallerIsSentAwayAndOthersFramesAreNotTheStations) {
  connect();
  server(outstanding(0));
  server(frame('C', "M0OTH", "MBOX", "*** CONNECTED To Station M0OTH\r"));
  auto frames = sent();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0], agw::disconnect(0, "MBOX", "M0OTH"));
  EXPECT_EQ(client_.peer(), "G4XYZ");

  server(frame('D', "M0OTH", "MBOX", "H\r"));   // not the caller on the link
  server(frame('D', "G4XYZ", "N0CAL", "H\r"));  // not for this station
  server(frame('d', "M0OTH", "MBOX"));          // the one sent away goes
  server(frame('K', "G4XYZ", "MBOX", "raw"));   // a kind the mailbox has no use for
  server(frame('?', "", "", std::string(300, '\xFF')));
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(client_.connected());
  server(frame('D', "G4XYZ", "MBOX", "H\r"));
  EXPECT_EQ(data_of(sent()).rfind("Commands of MBOX:\r", 0), 0u);
}

TEST_F(AgwStationTest, AStreamThatLosesItsFramingEndsTheClient) {
  std::string bad = agw::encode(frame('D', "G4XYZ", "MBOX"));
  bad[28] = bad[29] = bad[30] = bad[31] = '\x7F';  // a length no frame has
  client_.from_server(bad, now_);
  EXPECT_FALSE(client_.failure().empty());
}

}  // namespace
}  // namespace tncsim
