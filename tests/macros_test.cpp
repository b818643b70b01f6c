// SPDX-License-Identifier: GPL-3.0-or-later
// Macro and label lines, and the key handlers with their small language.
#include "macros/macros.h"

#include <gtest/gtest.h>

#include "core/flow_control.h"
#include "platform/services.h"
#include "program/main_loop.h"
#include "support/kestav_fixture.h"

namespace kestav::testing {
namespace {

using sim::SimPlatform;

std::string fkey(int n) {
  return key::ext(key::fkey_scan(n - 1));
}

TEST(MacroPrefix, TableOfLines) {
  struct Case {
    const char* line;
    int key;  // -1: not a macro or label line
    bool label;
  };
  for (const Case& c :
       {Case{"F1 x", 0, false}, Case{"f1 x", 0, true}, Case{"F9x", 8, false}, Case{"FA x", 9, false},
        Case{"fB x", 10, true}, Case{"FC x", 11, false}, Case{"Fa x", -1, false}, Case{"fa x", -1, false},
        Case{"F0 x", -1, false}, Case{"G1 x", -1, false}, Case{"F", -1, false}, Case{"F1", 0, false}}) {
    const auto p = macro_prefix(c.line);
    if (c.key < 0) {
      EXPECT_FALSE(p) << c.line;
    } else {
      ASSERT_TRUE(p) << c.line;
      EXPECT_EQ(p->key, c.key) << c.line;
      EXPECT_EQ(p->label, c.label) << c.line;
    }
  }
}

class MacroTest : public KestavTest {
 protected:
  // The start-up binds the function keys to their macros.
  void SetUp() override { ready(); }
  bool loop() {
    return step([&] { main_loop(app); });
  }
  void read_body(const std::string& body) {
    write_file("BODY.INI", body);
    svc.files.open(2, "BODY.INI", Files::Mode::Input);
    read_macro_lines(app);
  }
};

TEST_F(MacroTest, BodyLinesStoreMacrosAndLabelsAndSendTheRest) {
  read_body(
      "F1 first\r\nF1=replaced\r\nF2two\r\nF10 ten\r\nF3 \r\nFa not a macro\r\n\r\nfC label only\r\n"
      "F4\r\nf5 , \"quoted\" \r\n");
  EXPECT_EQ(app.config.macros[0], " ten");  // F10 is an F1 line; the later line wins
  EXPECT_EQ(app.config.macros[1], "wo");
  EXPECT_EQ(app.config.macros[2], "");
  EXPECT_EQ(app.config.macros[3], "");
  EXPECT_EQ(app.config.labels[4], ", \"quoted\" ");
  EXPECT_EQ(app.config.labels[11], "label only");
  EXPECT_EQ(app.config.macros[11], "");
  EXPECT_EQ(app.config.labels[1], "wo");  // completed from the macro
  // Every line is sent: macro and label lines as empty lines.
  EXPECT_EQ(w.sent, "\r\r\r\r\rFa not a macro\r\r\r\r\r");
  EXPECT_FALSE(svc.files.is_open(2));
}

TEST_F(MacroTest, AnswersAreShownInYellowAfterEachLine) {
  w.on_write = [](SimPlatform& p, const std::string&) {
    if (p.sent == "MYCALL X\r") p.tnc_sends_at(p.t + SimPlatform::sec(0.1), "MYCALL was NOCALL\r\n");
  };
  read_body("MYCALL X\r\n");
  EXPECT_EQ(tnc_row(1).substr(0, 9), "MYCALL X ");
  EXPECT_EQ(scr().at(4, 1).attr, 0x17);
  EXPECT_EQ(tnc_row(2).substr(0, 19), "MYCALL was NOCALL\r\n");
  EXPECT_EQ(scr().at(5, 1).attr, 0x1E);
}

TEST_F(MacroTest, APressPendingWhenTheEventsGoOffIsDiscarded) {
  app.config.macros[0] = "one";
  app.config.macros[1] = "two";
  // F1 and F2 come in together. F1's handler switches the events off before
  // F2's press has been handled: that press is dropped, not run afterwards.
  w.key(key::ext(key::fkey_scan(0)));
  w.key(key::ext(key::fkey_scan(1)));
  loop();
  EXPECT_EQ(w.sent, "one\r");
  // The events are on again: a press now runs its macro.
  w.key(key::ext(key::fkey_scan(1)));
  loop();
  EXPECT_EQ(w.sent, "one\rtwo\r");
}

TEST_F(MacroTest, CaretLinesAndCmd) {
  struct Case {
    const char* macro;
    std::string sent;
  };
  const Case cases[] = {
      {"CMD^MYCALL G4XYZ", "\x03\rMYCALL G4XYZ\r"},
      {"CMDabc", "\x03\rabc\r"},
      {"^^a^^", "a\r"},
      {"cmd^k", "\x03\rk\r"},
      {"x^CMD", "x\r\x03\r"},
      {"one^two", "one\rtwo\r"},
      {"^", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.macro);
    w.sent.clear();
    app.config.macros[0] = c.macro;
    w.key(fkey(1));
    loop();
    EXPECT_EQ(w.sent, c.sent);
    EXPECT_EQ(scr().view_top(), 4);  // back in the TNC window
  }
}

TEST_F(MacroTest, TwoLineMacroEchoesBothAndStoresBothInTheHistory) {
  app.config.macros[1] = "one^two";
  w.key(fkey(2));
  loop();
  EXPECT_EQ(tnc_row(1).substr(0, 4), "one ");
  EXPECT_EQ(tnc_row(2).substr(0, 4), "two ");
  EXPECT_EQ(app.session.history.entries[0], "one");
  EXPECT_EQ(app.session.history.entries[1], "two");
}

TEST_F(MacroTest, EmptyMacroDoesNothingAndFunctionKeysWhileTypingAreCharacters) {
  w.key(fkey(5));
  loop();
  EXPECT_EQ(w.sent, "");
  app.config.macros[0] = "macro";
  w.type("a");
  w.key_at(SimPlatform::sec(1), fkey(1));
  w.type_at(SimPlatform::sec(2), "\r");
  loop();
  EXPECT_EQ(w.sent, std::string("a\0;\r", 4));
}

TEST_F(MacroTest, ExitInAMacroStillHandsOverTheRest) {
  app.config.macros[0] = "EXIT^bye";
  w.key(fkey(1));
  loop();
  EXPECT_TRUE(app.exit_request);
  EXPECT_EQ(w.sent, "bye\r");
}

TEST_F(MacroTest, DosMacros) {
  app.config.macros[0] = "DOS ls -l^wc";
  app.config.macros[1] = "DOS ";
  app.config.macros[2] = "DOS";
  w.key(fkey(1));
  loop();
  w.key(fkey(2));
  loop();
  EXPECT_EQ(scr().fg(), 7);  // the handler's DOS path leaves 7 on 1
  w.key(fkey(3));
  loop();
  EXPECT_EQ(scr().fg(), 14);  // the typed command's path leaves 14 on 1
  ASSERT_EQ(w.shell_commands.size(), 3u);
  EXPECT_EQ(w.shell_commands[0], "ls -l^wc");
  EXPECT_EQ(w.shell_commands[1], "");
  EXPECT_EQ(w.shell_commands[2], "");
  EXPECT_EQ(w.sent, "");
}

TEST_F(MacroTest, KeyPressedBetweenTwoLinesRunsBeforeTheNextLine) {
  app.config.macros[0] = "a^b";
  app.config.macros[1] = "c";
  bool pressed = false;
  w.on_write = [&](SimPlatform& p, const std::string&) {
    if (p.sent == "a\r" && !pressed) {
      pressed = true;
      p.key(fkey(2));
    }
  };
  w.key(fkey(1));
  loop();
  EXPECT_EQ(w.sent, "a\rc\rb\r");
}

TEST_F(MacroTest, OwnKeyIsSuspendedWhileItsHandlerRuns) {
  app.config.macros[0] = "a^b";
  int presses = 0;
  w.on_write = [&](SimPlatform& p, const std::string&) {
    if (p.sent == "a\rb\r" && presses++ == 0) p.key(fkey(1));
  };
  w.key(fkey(1));
  loop();
  // Pressed while the last line went out: it runs once the first run returned.
  EXPECT_EQ(w.sent, "a\rb\ra\rb\r");
}

}  // namespace
}  // namespace kestav::testing
