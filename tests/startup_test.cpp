// SPDX-License-Identifier: GPL-3.0-or-later
// Start-up and shutdown through the test platform: what the TNC receives
// and when, the screen at each end, the farewell.
#include "program/startup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "core/windows.h"
#include "platform/keys.h"
#include "program/screen_frame.h"
#include "support/kestav_fixture.h"

namespace kestav::testing {
namespace {

using sim::SimPlatform;

class StartupTest : public KestavTest {
 protected:
  void exit_when_idle() {
    w.script([](SimPlatform& p) { p.type("EXIT\r"); });
  }
  // Times of the program's writes, in seconds, with their bytes.
  std::vector<std::pair<double, std::string>> writes() const {
    std::vector<std::pair<double, std::string>> out;
    for (auto& c : w.sent_log) out.emplace_back(static_cast<double>(c.at) / 1e9, c.bytes);
    return out;
  }
};

TEST_F(StartupTest, SilentTncGetsWakeUpThenEachBodyLineWithItsWait) {
  write_config("F1 hello\r\nfA ten\r\nMYCALL G4XYZ\r\n");
  exit_when_idle();
  EXPECT_EQ(run(), 0);
  const auto wr = writes();
  // Writes at the same instant are one entry of the log.
  ASSERT_EQ(wr.size(), 4u);
  EXPECT_EQ(wr[0].second, " \r");
  EXPECT_DOUBLE_EQ(wr[0].first, 0.0);
  // After 0.5 s (9 ticks): the empty command line, then at once the macro
  // line sent as an empty line.
  EXPECT_EQ(wr[1].second, "\r\r");
  EXPECT_NEAR(wr[1].first, 9 / 18.2065, 1e-6);
  EXPECT_EQ(wr[2].second, "\r");  // label line likewise, 0.4 s (7 ticks) later
  EXPECT_NEAR(wr[2].first - wr[1].first, 7 / 18.2065, 1e-6);
  EXPECT_EQ(wr[3].second, "MYCALL G4XYZ\r");
  EXPECT_NEAR(wr[3].first - wr[2].first, 7 / 18.2065, 1e-6);
  EXPECT_EQ(app.config.macros[0], "hello");
  EXPECT_EQ(app.config.labels[9], "ten");
  EXPECT_EQ(app.config.labels[0], "hello");  // completed from the macro
  EXPECT_EQ(w.opens, 1);
  EXPECT_FALSE(w.port_open);
}

// After each 0.5 s wait the wake-up shows what arrived and goes on only when
// more is waiting once that is shown; the CR after it marks the end.
TEST_F(StartupTest, WakeUpEndsAtTheFirstQuietLookAfterARead) {
  struct Case {
    const char* name;
    std::function<void(SimPlatform&)> tnc;
    int ticks;  // when the CR after the wake-up goes out
    std::string echo;
  };
  const std::vector<Case> cases = {
      {"echo and one prompt: the CR follows the first wait",
       [](SimPlatform& p) { p.tnc_sends_at(SimPlatform::sec(0.1), " \rcmd:"); }, 9, " \rcmd:"},
      {"a busy channel does not hold start-up until it falls quiet",
       [](SimPlatform& p) {
         for (int i = 0; i < 30; ++i) p.tnc_sends_at(SimPlatform::sec(0.05 + 0.3 * i), "M");
       },
       9, "MM"},
      {"text still coming while the answer is read: one more wait each time",
       [](SimPlatform& p) {
         p.tnc_sends_at(SimPlatform::sec(0.1), "cmd:");
         p.on_read = [more = std::string("ab")](SimPlatform& q, const std::string&) mutable {
           if (more.empty()) return;
           q.tnc_sends(more.substr(0, 1));
           more.erase(0, 1);
         };
       },
       27, "cmd:ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::SimPlatform p;
    Services s{p};
    App a{s};
    write_config();
    c.tnc(p);
    start_up(a);
    ASSERT_EQ(p.sent_log.size(), 2u);
    EXPECT_EQ(p.sent_log[1].bytes, "\r");
    EXPECT_NEAR(static_cast<double>(p.sent_log[1].at) / 1e9, c.ticks / 18.2065, 1e-6);
    EXPECT_EQ(s.screen.row_text(4).substr(0, c.echo.size() + 1), c.echo + " ");
  }
}

TEST_F(StartupTest, WakeUpEchoShowsControlCharactersAsGlyphs) {
  write_config();
  w.tnc_sends_at(SimPlatform::sec(0.1), "cmd:\r\n");
  w.script([](SimPlatform&) { throw sim::SimStall{}; });
  run();
  // Frame at rows 1-3; the echo at the top of the TNC window, in 14 on 1.
  EXPECT_EQ(tnc_row(1).substr(0, 6), "cmd:\r\n");
  EXPECT_EQ(scr().at(4, 5).ch, 13);
  EXPECT_EQ(scr().at(4, 1).attr, 0x1E);
}

TEST_F(StartupTest, FrameIsDrawnCellForCell) {
  write_config();
  w.script([](SimPlatform&) { throw sim::SimStall{}; });
  run();
  const std::string h(77, '\xc4');
  EXPECT_EQ(row(1), "\xda" + h + "\xbf ");
  EXPECT_EQ(row(3), "\xc0" + h + "\xd9 ");
  EXPECT_EQ(row(22), "\xda" + h + "\xbf ");
  EXPECT_EQ(row(24), "\xb3" + std::string(77, ' ') + "\xb3 ");
  EXPECT_EQ(row(25), "\xc0" + h + "\xd9 ");
  std::string title = std::string(build_title());
  title.resize(27, ' ');
  EXPECT_EQ(row(2).substr(31, 27 + 19), title + "COM1:9600,N,8,1,CS0");
  EXPECT_EQ(row(2)[78], '\xb3');
  EXPECT_EQ(row(23).substr(1, 62), "Command Window:-                                   ?? for HELP");
  for (int c = 1; c <= 80; ++c) {
    EXPECT_EQ(scr().at(1, c).attr, 0x1F);
    EXPECT_EQ(scr().at(12, c).attr >> 4, 1);  // blue everywhere
  }
  EXPECT_EQ(scr().at(2, 32).attr, 0x1B);
  EXPECT_EQ(scr().at(2, 1).attr, 0x1F);
  EXPECT_EQ(scr().at(23, 2).attr, 0x1B);
  EXPECT_EQ(scr().view_top(), 4);
}

TEST_F(StartupTest, LongLineSettingsMoveToRowThree) {
  write_file("KESTAV.INI", "COM1\r\n9600\r\nN\r\n8\r\n1\r\n\"CS0,DS0,LF\"\r\nTINY2\r\n");
  write_file("KESTAV.END", "");
  w.script([](SimPlatform&) { throw sim::SimStall{}; });
  run();
  EXPECT_EQ(row(3).substr(0, 26), "COM1:9600,N,8,1,CS0,DS0,LF");
}

TEST_F(StartupTest, ExitSendsTheEndFileAndSaysGoodbye) {
  write_config("", "MYCALL NOCALL\r\nBTEXT hello, world \r\n");
  exit_when_idle();
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(w.sent.substr(w.sent.size() - 34), "MYCALL NOCALL\rBTEXT hello, world \r");
  EXPECT_EQ(row(1).substr(0, 27), "Thank you for using KESTAV.");
  EXPECT_EQ(row(2).substr(0, 26), "Coded for 8086 Processors.");
  EXPECT_EQ(row(3).substr(0, 19), "Your back in DOS.. ");
  EXPECT_EQ(row(4), std::string(80, ' '));
  EXPECT_EQ(scr().at(10, 10).attr, 0x17);  // cleared light grey on blue
  EXPECT_FALSE(w.port_open);
}

TEST_F(StartupTest, EndFileWithLfLineEndsOrAByteOrderMarkSendsItsLines) {
  for (const std::string end_file :
       {"MYCALL NOCALL\nBTEXT bye\n", "\xef\xbb\xbfMYCALL NOCALL\r\nBTEXT bye"}) {
    SCOPED_TRACE(end_file);
    sim::SimPlatform p;
    Services s{p};
    App a{s};
    write_config("", end_file);
    p.script([](SimPlatform& q) { q.type("EXIT\r"); });
    EXPECT_EQ(run_program(a), 0);
    EXPECT_EQ(p.sent.substr(3), "MYCALL NOCALL\rBTEXT bye\r");
  }
}

// A TNC that stops taking bytes as EXIT sends KESTAV.END: the program ends
// two seconds later whatever the length of the file, the rest not sent.
TEST_F(StartupTest, EndFileToAPortThatTakesNothingGivesUpAfterTwoSecondsAtAnyLength) {
  for (const int lines : {10, 6000}) {  // about 0.2 KB and 120 KB
    SCOPED_TRACE(lines);
    sim::SimPlatform p;
    Services s{p};
    App a{s};
    std::string end_file;
    for (int i = 0; i < lines; ++i) end_file += "BTEXT line " + std::to_string(100000 + i) + "\r\n";
    write_config("", end_file);
    p.script([](SimPlatform& q) { q.type("EXIT\r"); });
    Nanos stalled_at = -1;
    p.on_write = [&](SimPlatform& q, const std::string& chunk) {
      if (stalled_at < 0 && chunk.find("BTEXT line 100000") != std::string::npos) {
        stalled_at = q.t;
        q.stop_taking();
      }
    };
    int status = -1;
    try {
      status = run_program(a);
    } catch (const sim::SimStall&) {
    }
    EXPECT_EQ(status, 0);
    ASSERT_GE(stalled_at, 0);
    EXPECT_EQ(p.t - stalled_at, SerialChannel::kCloseStall);
    EXPECT_GT(p.discarded, 0u);
    EXPECT_FALSE(p.port_open);
    EXPECT_EQ(s.screen.row_text(1).substr(0, 27), "Thank you for using KESTAV.");
  }
}

// Keys pressed while the start-up sends its lines wait until the last line
// is out and then act in the order pressed; a function key's macro never
// goes out before the TNC has been set up. The break key still ends at
// once.
TEST_F(StartupTest, KeysPressedDuringStartUpActInOrderOnceItsLinesAreSent) {
  const std::string f1 = key::ext(key::fkey_scan(0)), f2 = key::ext(key::fkey_scan(1));
  struct Case {
    const char* what;
    std::vector<std::pair<double, std::string>> keys;  // when, key
    std::string after_start;                           // what goes out after the last body line
  };
  // The F1 line is read at 0.49 s, MYCALL goes out at 0.88 s, ECHO OFF at
  // 1.26 s, and the start-up ends 0.4 s later.
  const Case cases[] = {
      {"a function key once its macro is known", {{0.7, f1}}, "CONNECT MBOX\r"},
      {"a function key before its macro is read", {{0.1, f1}}, "CONNECT MBOX\r"},
      {"two function keys", {{0.6, f2}, {0.7, f1}}, "BYE\rCONNECT MBOX\r"},
      {"a function key, then a typed line",
       {{0.7, f1}, {0.8, "h"}, {0.8, "i"}, {0.9, "\r"}},
       "CONNECT MBOX\rhi\r"},
      {"a typed line, then a function key",
       {{0.7, "h"}, {0.7, "i"}, {0.8, "\r"}, {0.9, f1}},
       "hi\rCONNECT MBOX\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim::SimPlatform p;
    Services s{p};
    App a{s};
    write_config("F1 CONNECT MBOX\r\nF2 BYE\r\nMYCALL G4XYZ\r\nECHO OFF\r\n");
    for (const auto& [when, k] : c.keys) p.key_at(SimPlatform::sec(when), k);
    p.script([](SimPlatform& q) { q.type("EXIT\r"); });
    EXPECT_EQ(run_program(a), 0);
    const std::string start = " \r\r\r\rMYCALL G4XYZ\rECHO OFF\r";
    EXPECT_EQ(p.sent, start + c.after_start);
  }
  {
    SCOPED_TRACE("the break key");
    sim::SimPlatform p;
    Services s{p};
    App a{s};
    write_config("MYCALL G4XYZ\r\n");
    p.key_at(SimPlatform::sec(0.1), f1);
    p.end_at(SimPlatform::sec(0.2), 0);
    EXPECT_THROW(run_program(a), BreakOrSignal);
    EXPECT_EQ(p.t, SimPlatform::sec(0.2));
    EXPECT_EQ(p.sent, " \r");
  }
}

TEST_F(StartupTest, EmptyEndFileSendsNothingMore) {
  write_config();
  exit_when_idle();
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(w.sent, " \r\r");
  EXPECT_EQ(row(1).substr(0, 27), "Thank you for using KESTAV.");
}

TEST_F(StartupTest, MissingEndFileReportsError53AtLine600AndEndsAfterAKey) {
  write_file("KESTAV.INI", header());
  w.script([](SimPlatform& p) { p.type("EXIT\r"); });
  w.script([](SimPlatform& p) { p.type("x"); });
  EXPECT_EQ(run(), 1);
  // The report in the TNC window, where EXIT left the cursor.
  bool found = false;
  for (int r = 4; r <= 21; ++r) found |= row(r).find(" ERROR CODE  53  AT LINE  600 ") != std::string::npos;
  EXPECT_TRUE(found);
  EXPECT_NE(row(1).substr(0, 27), "Thank you for using KESTAV.");
  EXPECT_FALSE(w.port_open);
  // The words the terminal gets afterwards: the file with its folder, the
  // system's reason, what to do.
  EXPECT_EQ(w.error_log().lines(),
            std::vector<std::string>{
                "kestav: error 53 at line 600: cannot open " + std::filesystem::current_path().string() +
                "/KESTAV.END: No such file or directory. EXIT sends the lines of KESTAV.END to "
                "the TNC; kestav needs one in the folder it was started in, empty if there is "
                "nothing to send (see FILES in man kestav)."});
}

TEST_F(StartupTest, MissingConfigReportsError53AtLine10) {
  w.script([](SimPlatform& p) { p.type("x"); });
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(row(1).substr(0, 29), " ERROR CODE  53  AT LINE  10 ");
  EXPECT_EQ(w.opens, 0);
  EXPECT_EQ(w.error_log().lines(),
            std::vector<std::string>{
                "kestav: error 53 at line 10: cannot open " + std::filesystem::current_path().string() +
                "/KESTAV.INI: No such file or directory. kestav reads KESTAV.INI from the "
                "folder it is started in; see EXAMPLE in man kestav, or start from "
                "demo/KESTAV.INI in the source tree."});
}

TEST_F(StartupTest, MissingPortReportsError68AtLine100) {
  write_config();
  w.port_missing = true;
  w.script([](SimPlatform& p) { p.type("x"); });
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(tnc_row(1).substr(0, 30), " ERROR CODE  68  AT LINE  100 ");
}

}  // namespace
}  // namespace kestav::testing
