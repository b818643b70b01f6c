// SPDX-License-Identifier: GPL-3.0-or-later
// A port whose device goes away (an adapter pulled out) and may come back:
// the report and the wait for the key that ends the program, the look-out
// for the port meanwhile, the restart with what a restart keeps when it is
// back, and a recording's or a download's data left in its temporary file.
#include <gtest/gtest.h>

#include <optional>

#include "core/windows.h"
#include "platform/kerror.h"
#include "program/startup.h"
#include "support/kestav_fixture.h"
#include "support/yapp_sender_peer.h"
#include "tnc/interpreter.h"

namespace kestav::testing {
namespace {

using sim::SimPlatform;
using sim::YappSenderPeer;

const Nanos kLook = SimPlatform::sec(0.5);
const std::string kNotice = "Port is back: starting again.";
// What a restart on a port that came back sends first: out of transparent
// mode, and after two seconds one break more.
const std::string kToCommandMode = "\x03\x03\x03";
const Nanos kTransparentExitWait = static_cast<Nanos>(36 / 18.2065 * 1e9);  // 2 s in whole ticks

// The row of the TNC window that holds text, or 0.
int tnc_row_with(const Screen& s, const std::string& text) {
  for (int r = kTncTop; r <= kTncBottom; ++r)
    if (s.row_text(r).find(text) != std::string::npos) return r;
  return 0;
}

std::string dump(const Screen& s) {
  std::string out;
  for (int r = 1; r <= Screen::kRows; ++r) out += s.row_text(r) + "\n";
  return out;
}

class VanishedPortTest : public KestavTest {
 protected:
  VanishedPortTest() {
    w.on_present = [this](SimPlatform& p, const Screen& s) { shown.push_back({p.t, s}); };
  }
  struct Shown {
    Nanos at;
    Screen screen;
  };
  std::vector<Shown> shown;  // every screen presented

  // When the program wrote bytes: the first chunk from the time from on
  // that holds them, or -1.
  Nanos sent_at(const std::string& bytes, Nanos from) const {
    for (const auto& c : w.sent_log)
      if (c.at >= from && c.bytes.find(bytes) != std::string::npos) return c.at;
    return -1;
  }
};

// Two lines typed, text received and a third line begun when the adapter
// is pulled out; five seconds later it is back. The report stays where it
// is while the port is looked for every half second; then the program says
// that the port is back, and starts again with the command line, the
// history and the receive buffer as they were.
TEST_F(VanishedPortTest, PortThatComesBackStartsTheProgramAgainWithWhatARestartKeeps) {
  write_config("MYCALL A\r\n");
  Nanos gone = -1;
  w.script([&](SimPlatform& p) {
    p.type("first\rsecond\r");
    p.tnc_sends_at(p.t + SimPlatform::sec(1), "Hello from the TNC\r");
    p.type_at(p.t + SimPlatform::sec(2), "conn");
    gone = p.t + SimPlatform::sec(3);
    p.unplug_at(gone, gone + SimPlatform::sec(5));
  });
  w.script([](SimPlatform& p) { p.type("EXIT\r"); });
  ASSERT_EQ(run(), 0);
  EXPECT_EQ(w.opens, 2);

  // Looked for every half second from the report on, until it was there.
  ASSERT_EQ(w.looks.size(), 10u);
  for (size_t i = 0; i < w.looks.size(); ++i)
    EXPECT_EQ(w.looks[i], gone + kLook * static_cast<Nanos>(i + 1)) << i;

  // The report where it was put, on every screen shown until the port was
  // back; then the notice below it.
  const std::string report = " ERROR CODE  57  AT LINE  506 ";
  int report_row = 0;
  bool noticed = false;
  for (const Shown& s : shown) {
    if (s.at < gone || s.at > w.looks.back()) continue;
    const int notice = tnc_row_with(s.screen, kNotice);
    if (report_row == 0) report_row = tnc_row_with(s.screen, report);
    ASSERT_GT(report_row, 0) << dump(s.screen);
    if (notice == 0) {
      EXPECT_EQ(tnc_row_with(s.screen, report), report_row) << dump(s.screen);
      continue;
    }
    noticed = true;
    EXPECT_EQ(notice, tnc_row_with(s.screen, report) + 1) << dump(s.screen);
  }
  EXPECT_TRUE(noticed) << "the program did not say that the port is back";

  // The start-up again two seconds after the notice, on the port that came
  // back: the TNC out of transparent mode (three breaks, two seconds) and
  // out of converse mode (one more), then woken and the line begun sent,
  // then the body of KESTAV.INI.
  EXPECT_EQ(sent_at(kToCommandMode, gone), w.looks.back() + SimPlatform::sec(2));
  EXPECT_EQ(sent_at(" \r", gone), w.looks.back() + SimPlatform::sec(2) + kTransparentExitWait);
  EXPECT_EQ(w.sent.substr(w.sent.find("second\r") + 7), kToCommandMode + "\x03 \rconn\rMYCALL A\r");
  // The history kept (EXIT took entry 1 again), and the receive buffer.
  EXPECT_EQ(app.session.history.entries[1], "second");
  EXPECT_NE(app.session.receive_buffer.text().find("Hello from the TNC"), std::string::npos);
  const std::string sent_line = std::string("\x01") + "first" + '\0' + "\r";
  EXPECT_NE(app.session.receive_buffer.text().find(sent_line), std::string::npos);
}

// A local command running when the port goes away has dealt with its word:
// the restart on the port that came back sends the TNC what a first start
// does (the wake-up, CR alone for the empty command line, the body of
// KESTAV.INI), nothing of the command.
TEST_F(VanishedPortTest, RestartDuringALocalCommandSendsNothingOfIt) {
  struct Case {
    const char* word;
    const char* answers;  // typed after the word and Enter
  };
  const Case cases[] = {
      {"POST", "NOTE.TXT\r"},
      {"SAVE", "LOG.TXT\r\ry\r"},
      {"YAPPD", "SEND NOTE.TXT\r"},
      {"YAPPU", "NOTE.TXT\r"},
      {"??", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    write_config("MYCALL A\r\n");
    write_file("NOTE.TXT", "a note\r\n");
    Nanos gone = -1;
    w.script([&](SimPlatform& p) {
      p.type(std::string(c.word) + "\r" + c.answers);
      gone = p.t + SimPlatform::sec(1);
      p.unplug_at(gone, gone + SimPlatform::sec(3));
    });
    w.script([](SimPlatform& p) { p.type("EXIT\r"); });
    const int opens_before = w.opens;
    ASSERT_EQ(run(), 0);
    ASSERT_EQ(w.opens - opens_before, 2) << "not started again";
    std::string again;
    for (const auto& chunk : w.sent_log)
      if (chunk.at >= gone) again += chunk.bytes;
    // The TNC to command mode, then from the wake-up on: CR alone for the
    // empty command line, then the body of KESTAV.INI, and nothing until EXIT.
    const size_t wake = again.find(" \r");
    ASSERT_NE(wake, std::string::npos) << again;
    EXPECT_EQ(again.substr(0, wake), kToCommandMode + "\x03");
    EXPECT_EQ(again.substr(wake, again.find("EXIT") - wake), " \r\rMYCALL A\r");
    EXPECT_EQ(again.find('\x01'), std::string::npos) << again;
    EXPECT_EQ(again.find(c.word), std::string::npos) << again;
  }
}

// The TNC behind a port that comes back may still be connected, in converse
// mode or in transparent mode (a transfer the lost port cut short). Before
// the start-up runs again it is brought to command mode, so that nothing of
// the start-up reaches the station at the other end: the TNC's own model
// answers, and what it releases to the radio is what the station gets.
TEST_F(VanishedPortTest, ReturnedPortsTncIsBroughtToCommandModeBeforeTheStartUp) {
  struct Case {
    const char* what;
    const char* to_mode;  // what puts the connected TNC in its mode
  };
  const Case cases[] = {{"converse", ""}, {"transparent", "\x03TRANS\r"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim::SimPlatform p;
    Services s{p};
    App a{s};
    write_config("MYCALL G0DEMO\r\n");
    tnc::Tnc model{tnc::Tnc::Config{}};
    std::string on_air;  // what the station got after the port went away
    Nanos gone = -1;
    p.on_write = [&](SimPlatform& q, const std::string& chunk) {
      model.tick(q.t);
      model.from_host(chunk, q.t);
      if (const std::string answer = model.take_to_host(); !answer.empty()) q.tnc_sends(answer);
      const std::string released = model.transmit(model.tx_pending());
      if (gone >= 0) on_air += released;
    };
    p.script([&](SimPlatform& q) {
      // Connected to the mailbox since the start, then in the mode of the case.
      model.start_connected("MBOX");
      model.from_host(c.to_mode, q.t);
      model.take_to_host();
      ASSERT_EQ(model.mode(), *c.to_mode ? tnc::Tnc::Mode::Transparent : tnc::Tnc::Mode::Converse);
      gone = q.t + SimPlatform::sec(1);
      q.unplug_at(gone, gone + SimPlatform::sec(3));
    });
    p.script([](SimPlatform& q) { q.type("EXIT\r"); });
    ASSERT_EQ(run_program(a), 0);
    EXPECT_EQ(p.opens, 2) << "not started again";
    EXPECT_EQ(on_air, "");
    EXPECT_EQ(model.mode(), tnc::Tnc::Mode::Command);
    EXPECT_EQ(model.mycall(), "G0DEMO");
    EXPECT_TRUE(model.connected());
  }
}

// A port the system gives to other devices by its name (a bare pseudo-
// terminal name) is not looked for: whatever opens under its name is not
// the port. The report waits for its key as any other does.
TEST_F(VanishedPortTest, PortThatCannotBeKnownAgainIsNotLookedFor) {
  write_config("MYCALL A\r\n");
  w.port_watchable = false;
  Nanos gone = -1;
  w.script([&](SimPlatform& p) {
    gone = p.t + SimPlatform::sec(1);
    p.unplug_at(gone, gone + SimPlatform::sec(2));
    p.key_at(gone + SimPlatform::sec(10), "q");
  });
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(w.opens, 1) << "started again";
  EXPECT_TRUE(w.looks.empty());
  EXPECT_NE(tnc_row_with(scr(), " ERROR CODE  57  AT LINE "), 0) << dump(scr());
  EXPECT_EQ(tnc_row_with(scr(), kNotice), 0) << dump(scr());
  EXPECT_EQ(w.t, gone + SimPlatform::sec(10));
}

// A key ends the program as before, while the port is away and also while
// the notice that it is back is shown; a 57 that is no port's own (a disk's
// device error) is not taken for a port that went away.
struct EndCase {
  const char* name;
  std::optional<double> back;  // seconds after the failure
  double key;                  // seconds after the failure
  bool port_fails;             // else a disk fails with 57
  bool noticed;
  friend void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }
};

class VanishedPortEndTest : public VanishedPortTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(VanishedPortEndTest, KeyEndsTheProgramAsBefore) {
  const EndCase& c = GetParam();
  write_config();
  Nanos failed = -1;
  w.script([&](SimPlatform& p) {
    failed = p.t + SimPlatform::sec(1);
    if (c.port_fails) {
      std::optional<Nanos> back;
      if (c.back) back = failed + SimPlatform::sec(*c.back);
      p.unplug_at(failed, back);
    } else {
      p.tnc_sends_at(failed, "x");
      p.on_read = [](SimPlatform&, const std::string&) { throw KError(err::kDeviceIoError); };
    }
    p.key_at(failed + SimPlatform::sec(c.key), "q");
  });
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(w.opens, 1);
  EXPECT_NE(tnc_row_with(scr(), " ERROR CODE  57  AT LINE "), 0) << dump(scr());
  EXPECT_EQ(tnc_row_with(scr(), kNotice) != 0, c.noticed) << dump(scr());
  EXPECT_EQ(w.t, failed + SimPlatform::sec(c.key)) << "the key did not end the program at once";
  if (!c.port_fails) {
    EXPECT_TRUE(w.looks.empty()) << "a disk's error taken for the port's";
    return;
  }
  ASSERT_FALSE(w.looks.empty());
  EXPECT_LT(w.looks.back(), w.t);
  for (size_t i = 1; i < w.looks.size(); ++i) EXPECT_EQ(w.looks[i] - w.looks[i - 1], kLook);
}

INSTANTIATE_TEST_SUITE_P(Ends, VanishedPortEndTest,
                         ::testing::Values(EndCase{"KeyWhileThePortIsAway", std::nullopt, 3.2, true, false},
                                           EndCase{"KeyBeforeThePortIsBack", 5, 3.2, true, false},
                                           EndCase{"KeyWhileTheNoticeShows", 2, 3.2, true, true},
                                           EndCase{"DisksDeviceError", std::nullopt, 3.2, false, false}),
                         ::testing::PrintToStringParamName());

// A recording or a download running when the port goes away: every byte
// received is in its temporary file, which keeps its name through the
// restart.
TEST_F(VanishedPortTest, RecordingAndDownloadKeepTheirDataInTheTemporaryFile) {
  std::string data(300, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 7 + 3) & 0xff);
  struct Case {
    const char* what;
    const char* keys;
    const char* temp;
    const char* named;
    std::string kept;
  };
  const Case cases[] = {
      {"recording", "SAVE\rLOG.TXT\r\ry\r", "TEMP.FIL", "LOG.TXT", "first part\r\n\nsecond"},
      // The sender goes quiet ten bytes into the second block: 256 + 8 bytes.
      {"download", "YAPPD\rSEND NOTE.TXT\r", "TEMPYAPP.YAP", "NOTE.TXT", data.substr(0, 264)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_config();
    std::optional<YappSenderPeer> peer;
    if (std::string(c.what) == "download") {
      YappSenderPeer::Options o;
      o.data = data;
      o.silent_after = 17 + 258 + 10;
      peer.emplace(w, o);
    }
    const int opens_before = w.opens;
    w.script([&](SimPlatform& p) {
      p.type(c.keys);
      if (!peer) p.tnc_sends_at(p.t + SimPlatform::sec(1), "first part\r\nsecond");
      p.unplug_at(p.t + SimPlatform::sec(30), p.t + SimPlatform::sec(32));
    });
    std::string on_disk_at_restart;
    w.script([&](SimPlatform& p) {
      on_disk_at_restart = read_file(c.temp);
      p.type("EXIT\r");
    });
    ASSERT_EQ(run(), 0);
    EXPECT_EQ(w.opens - opens_before, 2) << "not started again";
    EXPECT_TRUE(on_disk_at_restart == c.kept) << on_disk_at_restart.size() << " bytes";
    EXPECT_TRUE(read_file(c.temp) == c.kept);
    EXPECT_FALSE(exists(c.named));
    EXPECT_FALSE(svc.files.is_open(2));
    peer.reset();
    w.on_write = nullptr;
  }
}

}  // namespace
}  // namespace kestav::testing
