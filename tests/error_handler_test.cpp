// SPDX-License-Identifier: GPL-3.0-or-later
// The run-time error handler: each case of the table, and the restart path
// through the whole program.
#include "core/error_handler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "core/rename_until_free.h"
#include "core/windows.h"
#include "platform/kerror.h"
#include "program/screen_frame.h"
#include "program/startup.h"
#include "support/kestav_fixture.h"

namespace kestav::testing {
namespace {

using sim::SimPlatform;

class ErrorHandlerTest : public KestavTest {
 protected:
  void SetUp() override {
    ready();
    enter_tnc_window(app);
    write_file("ALPHA.TXT", "a");
    write_file("BETA.DAT", "b");
  }
  bool screen_has(const std::string& text) const {
    for (int r = 1; r <= 25; ++r)
      if (row(r).find(text) != std::string::npos) return true;
    return false;
  }
};

TEST_F(ErrorHandlerTest, Case1ReportsNotFoundAndRetriesTheStep) {
  // The report names the file the failing operation was given.
  write_file("NOTE.TXT", "note");
  svc.files.open(4, "NOTE.TXT", Files::Mode::BinaryRead);
  int runs = 0;
  guarded(app, [&] {
    app.label = 2210;
    svc.files.seek(4, ++runs == 1 ? 0 : 1);
  });
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(tnc_row(1).substr(0, 20), "NOTE.TXT not found. ");
  EXPECT_EQ(scr().cursor_row(), 3);  // the line and one more new line
  EXPECT_EQ(app.label, 2210);
  // A failure that involved no file names none.
  guarded(app, [&] {
    if (++runs == 3) scr().locate(0, 1);
  });
  EXPECT_EQ(tnc_row(3).substr(0, 12), " not found. ");
}

TEST_F(ErrorHandlerTest, Case1StepThatAlwaysFailsEndsThroughTheGeneralPath) {
  w.script([](SimPlatform& p) { p.type("x"); });
  int runs = 0;
  EXPECT_THROW(guarded(app,
                       [&] {
                         app.label = 110;
                         ++runs;
                         throw KError(5);
                       }),
               ExitWithStatus);
  EXPECT_EQ(runs, 4);  // the first try and three retries
  EXPECT_TRUE(screen_has(" ERROR CODE  5  AT LINE  110 "));
  EXPECT_FALSE(w.port_open);
}

// The handler answers a taken name with OtherName; the owner's rename step
// asks for another name and renames again with it.
const NameQuestion kInWindow{NameQuestion::InCommandWindow, "*** File Already Exists ***",
                             "Enter a different file name"};
const NameQuestion kOverCopy{NameQuestion::OverScreenCopy, "*** File already exists ***",
                             "Enter different name for file :- "};

TEST_F(ErrorHandlerTest, Case2DownloadNameTakenAsksForAnotherNameAndRetries) {
  write_file("TEMP.X", "data");
  w.script([this](SimPlatform& p) {
    EXPECT_EQ(row(24).substr(1, 29), "Enter a different file name? ");
    EXPECT_EQ(app.label, 9000);
    p.type("NEW.TXT\r");
  });
  const std::string took = rename_until_free(app, 639, "TEMP.X", "ALPHA.TXT", kInWindow);
  EXPECT_EQ(took, "NEW.TXT");
  EXPECT_EQ(read_file("NEW.TXT"), "data");  // renamed again with the name
  EXPECT_EQ(read_file("ALPHA.TXT"), "a");
  EXPECT_EQ(app.label, 639);
  EXPECT_EQ(tnc_row(1).substr(0, 20), "Directory Listing :-");
  EXPECT_TRUE(screen_has("ALPHA.TXT"));
  EXPECT_TRUE(screen_has("*** File Already Exists ***"));
  EXPECT_EQ(scr().at(4, 1).attr, 0x1F);
  // The handler itself only chooses.
  const Recovery r = guarded(
      app,
      [&] {
        app.label = 639;
        throw KError(58);
      },
      Offer::OtherName);
  EXPECT_EQ(r.kind, Recovery::OtherName);
  EXPECT_EQ(app.label, 639);
}

TEST_F(ErrorHandlerTest, Case3RecordingNameTakenRepeatsOnEmptyAnswerRestoresTheScreen) {
  write_file("TEMP.X", "data");
  const Screen before = scr();
  w.script([](SimPlatform& p) { p.type("\r"); });
  w.script([this](SimPlatform& p) {
    EXPECT_EQ(app.label, 9010);
    p.type("OTHER.TXT\r");
  });
  const std::string took = rename_until_free(app, 2599, "TEMP.X", "BETA.DAT", kOverCopy);
  EXPECT_EQ(took, "OTHER.TXT");  // the recording takes it
  EXPECT_EQ(read_file("OTHER.TXT"), "data");
  EXPECT_EQ(w.sent, "\r");
  EXPECT_EQ(scr().image(), before.image());
  EXPECT_EQ(scr().view_top(), 24);
  EXPECT_EQ(scr().fg(), 14);
}

TEST_F(ErrorHandlerTest, Case5FileToPostNotFoundContinuesAtThePrompt) {
  const Recovery r = guarded(
      app,
      [&] {
        app.label = 2001;
        throw KError(53);
      },
      Offer::PromptAgain);
  EXPECT_EQ(r.kind, Recovery::PromptAgain);
  EXPECT_EQ(tnc_row(1).substr(0, 20), "Directory Listing :-");
  EXPECT_TRUE(screen_has("BETA.DAT"));
  EXPECT_TRUE(screen_has("*** File Not Found ***"));
  EXPECT_EQ(scr().view_top(), 24);
}

TEST_F(ErrorHandlerTest, Case6Other53AndOtherCodesTakeTheGeneralPath) {
  // 53 and 58 at the labels of posting, recording and the download too: without
  // the owner's offer the handler has no recovery for them.
  for (auto [code, label] :
       std::vector<std::pair<int, int>>{{53, 2000}, {62, 20}, {61, 701}, {53, 2001}, {58, 639}, {58, 2599}}) {
    svc.screen.clear();
    if (!svc.serial.is_open()) svc.serial.open(app.config.descriptor);
    w.script([](SimPlatform& p) { p.type("x"); });
    EXPECT_THROW(guarded(app,
                         [&] {
                           app.label = label;
                           throw KError(code);
                         }),
                 ExitWithStatus);
    EXPECT_EQ(tnc_row(1).substr(0, 15), " ERROR CODE  " + std::to_string(code));
    EXPECT_FALSE(w.port_open);
  }
}

// Whatever ends the wait after a report -- a key, the break key -- the
// program ends with the status of an error; a signal keeps its own.
using ReportEndTest = KestavTest;
TEST_F(ReportEndTest, GeneralPathEndsWithOneWhateverKeyEndsTheWait) {
  struct Case {
    const char* what;
    std::function<void(SimPlatform&)> end;
    int status;  // -1: the signal passes through
  };
  const Case cases[] = {
      {"Enter", [](SimPlatform& p) { p.type("\r"); }, 1},
      {"the break key", [](SimPlatform& p) { p.end_at(p.t, 0); }, 1},
      {"a signal", [](SimPlatform& p) { p.end_at(p.t, 15); }, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim::SimPlatform p;
    Services s{p};
    App a{s};
    p.script(c.end);  // no KESTAV.INI: error 53 at label 10
    int status = -1;
    try {
      status = run_program(a);
    } catch (const BreakOrSignal& e) {
      EXPECT_EQ(e.signal, 15);
    }
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(s.screen.row_text(1).substr(0, 29), " ERROR CODE  53  AT LINE  10 ");
  }
}

// What the screen reports is logged in words for the terminal after the
// end; a recovery that lists the folder and asks again is an answer, not a
// report, and leaves the log alone.
TEST_F(ErrorHandlerTest, ReportedErrorsAreLoggedAnsweredOnesAreNot) {
  const KError words(53, "cannot open /d/X.TXT", "No such file or directory");
  struct Case {
    const char* what;
    int code;
    int label;
    Offer offer;
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {"general path",
       53,
       2000,
       Offer::Retry,
       {"kestav: error 53 at line 2000: cannot open /d/X.TXT: No such file or directory."}},
      {"not-found report",
       5,
       2210,
       Offer::Retry,
       {"kestav: error 5 at line 2210: cannot open /d/X.TXT: No such file or directory."}},
      {"file to post not found", 53, 2001, Offer::PromptAgain, {}},
      {"download name taken", 58, 639, Offer::OtherName, {}},
      {"recording name taken", 58, 2599, Offer::OtherName, {}},
  };
  for (const Case& c : cases) {
    sim::SimPlatform p;
    Services s(p);
    App a(s);
    start_between_lines(a);
    p.script([](SimPlatform& q) { q.type("NEW.TXT\r"); });
    KError e = words;
    e.code = c.code;
    int runs = 0;
    try {
      guarded(
          a,
          [&] {
            a.label = c.label;
            if (++runs == 1) throw e;
          },
          c.offer);
    } catch (const ExitWithStatus&) {
    }
    EXPECT_EQ(p.error_log().lines(), c.log) << c.what;
  }
}

TEST_F(ErrorHandlerTest, FailureInsideTheHandlerIsLoggedAtItsLabel) {
  // Case 3 sends CR to the TNC at its end; with the port gone that fails.
  svc.serial.close();
  write_file("TEMP.X", "data");
  w.script([](SimPlatform& p) { p.type("NEW.TXT\r"); });
  EXPECT_THROW(rename_until_free(app, 2599, "TEMP.X", "ALPHA.TXT", kOverCopy), ExitWithStatus);
  // The failure inside the handler is logged at the handler's own label, not
  // at the one of the step that brought it there.
  EXPECT_EQ(w.error_log().lines(),
            std::vector<std::string>{
                "kestav: error 52 at line 9010: bad file number (a channel that is not open)."});
}

class ReportTest : public KestavTest {};

// The port fails while the command window is taking a line (a prompt, or a
// command being typed): the report must still be on the screen when the
// program waits for the key that ends it, not scrolled out of that one row.
TEST_F(ReportTest, ReportOfAFailureAtAOneRowPromptStaysOnTheScreen) {
  struct Case {
    const char* keys;  // typed before the port fails
    int label;
  };
  const Case cases[] = {
      {"POST\r", 2250}, {"SAVE\r", 2350}, {"SAVE\rLOG.TXT\r", 2350},
      {"YAPPD\r", 530}, {"YAPPU\r", 799}, {"conn", 506},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    w.actions.clear();
    write_config();
    w.port_open = false;
    w.script([&](SimPlatform& p) { p.type(c.keys); });
    w.script([](SimPlatform&) { throw KError(err::kDeviceIoError); });
    std::vector<std::string> tnc_window;  // as the program waits for the key
    w.script([&](SimPlatform& p) {
      for (int r = kTncTop; r <= kTncBottom; ++r) tnc_window.push_back(row(r));
      p.type("x");
    });
    EXPECT_EQ(run(), 1);
    const std::string report = " ERROR CODE  57  AT LINE  " + std::to_string(c.label) + " ";
    EXPECT_NE(std::find_if(tnc_window.begin(), tnc_window.end(),
                           [&](const std::string& r) { return r.find(report) != std::string::npos; }),
              tnc_window.end())
        << report;
    EXPECT_TRUE(w.actions.empty());
  }
}

// The not-found report before a retry and the restart notice, made while
// the command window takes a line, stay readable in the TNC window as the
// general path's report does; the retried step has its window back.
TEST_F(ReportTest, RetryReportAndRestartNoticeAtAOneRowPromptStayOnTheScreen) {
  struct Case {
    int code;
    std::string shown;  // in a row of the TNC window while it is there
  };
  const Case cases[] = {{5, " not found. "}, {52, " 506 Please check your TNC lead, "}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    w.actions.clear();
    write_config();
    w.port_open = false;
    bool shown = false;
    w.on_present = [&](SimPlatform&, const Screen& screen) {
      for (int r = kTncTop; r <= kTncBottom; ++r)
        if (screen.row_text(r).substr(0, c.shown.size()) == c.shown) shown = true;
    };
    w.script([](SimPlatform& p) { p.type("conn"); });
    w.script([&](SimPlatform&) { throw KError(c.code); });
    run();
    EXPECT_TRUE(shown);
    if (c.code == 5) {
      EXPECT_EQ(scr().view_top(), kCmdRow) << "the step goes on in the command window";
    }
  }
}

class RestartTest : public KestavTest {};

TEST_F(RestartTest, Case4RestartsTheProgramAndKeepsTheCommandLine) {
  write_config("MYCALL A\r\n");
  w.script([](SimPlatform& p) { p.type("hello\r"); });
  bool failed = false;
  w.on_write = [&](SimPlatform& p, const std::string&) {
    if (!failed && p.sent.size() >= 5 && p.sent.substr(p.sent.size() - 5) == "hello") {
      failed = true;
      throw KError(52);
    }
  };
  w.script([](SimPlatform& p) { p.type("EXIT\r"); });
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(w.opens, 2);
  // The second start wakes the TNC again and sends the kept command line.
  const std::string second = w.sent.substr(w.sent.find("hello") + 5);
  EXPECT_EQ(second, " \rhello\rMYCALL A\r");
  // The history survives, its positions start again: EXIT took entry 1.
  EXPECT_EQ(app.session.history.entries[0], "EXIT");
  EXPECT_EQ(w.error_log().lines(),
            std::vector<std::string>{
                "kestav: error 52 at line 595: bad file number (a channel that is not open)."});
}

}  // namespace
}  // namespace kestav::testing
