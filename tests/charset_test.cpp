// SPDX-License-Identifier: GPL-3.0-or-later
// The station's code page through the program: received text in the TNC
// window with characters cut across reads, typed text sent and shown in
// it, the buffer viewer and the recording's screen; what stays bytes.
#include <gtest/gtest.h>

#include <random>

#include "commands/recording.h"
#include "core/line_input.h"
#include "core/received_text.h"
#include "core/windows.h"
#include "program/main_loop.h"
#include "support/kestav_fixture.h"
#include "views/buffer_viewer.h"

namespace kestav::testing {
namespace {

using namespace std::string_literals;
using sim::SimPlatform;

class CharsetTest : public KestavTest {
 protected:
  void SetUp() override { ready(); }
  bool loop() {
    return step([&] { main_loop(app); });
  }
  Glyph tnc_glyph(int r, int c) const { return svc.screen.glyph_at(3 + r, c); }
  void expect_glyphs(int r, const std::vector<Glyph>& want, const std::string& what) const {
    for (size_t i = 0; i < want.size(); ++i) {
      const Glyph g = tnc_glyph(r, static_cast<int>(i) + 1);
      EXPECT_EQ(g.ch, want[i].ch) << what << ", row " << r << " column " << i + 1;
      EXPECT_EQ(g.uni, want[i].uni) << what << ", row " << r << " column " << i + 1;
    }
  }
};

TEST_F(CharsetTest, ReceivedTextInEachCodePageWithCharactersCutAcrossReads) {
  struct Case {
    CodePage cp;
    std::vector<std::string> reads;
    std::vector<Glyph> row1;
  };
  const Case cases[] = {
      {CodePage::Utf8,
       {"caf\xc3", "\xa9 \xe2\x82", "\xac\r\n"},
       {{'c'}, {'a'}, {'f'}, {0x82}, {' '}, {kStandIn, 0x20AC}, {' '}}},
      {CodePage::Utf8, {"\xf0", "\x9f", "\x98", "\x80", "!"}, {{kStandIn}, {'!'}, {' '}}},
      {CodePage::Utf8, {"\xe2\x82", "\r\n"}, {{0xe2}, {0x82}, {' '}}},
      {CodePage::Latin1, {"caf\xe9 \x80"}, {{'c'}, {'a'}, {'f'}, {0x82}, {' '}, {kStandIn, 0x20AC}, {' '}}},
      {CodePage::Cp437,
       {"caf\xc3", "\xa9 \xe2\x82", "\xac\r\n"},
       {{'c'}, {'a'}, {'f'}, {0xc3}, {0xa9}, {' '}, {0xe2}, {0x82}, {0xac}, {' '}}},
  };
  for (const Case& c : cases) {
    app.session.receive_buffer.clear();
    select_tnc_window(app);
    scr().clear();
    app.use_code_page(c.cp);
    std::string all;
    for (const std::string& r : c.reads) {
      w.tnc_sends(r);
      loop();
      all += r;
    }
    expect_glyphs(1, c.row1, all);
    // The buffer keeps the bytes as they came.
    std::string kept;
    for (const char ch : all)
      if (ch != '\n') kept += ch;
    EXPECT_EQ(buffer(), kept);
  }
}

// Long texts leave out what scrolls away; with characters waiting in the
// decoder across reads, the window must still end as printing byte by byte
// leaves it.
TEST_F(CharsetTest, LongUtf8TextsEndAsIfPrintedByteByByte) {
  std::mt19937 gen(1937);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(gen); };
  const std::string pieces[] = {"a",
                                "z",
                                " ",
                                "\r",
                                "\r\n",
                                "\n",
                                "\a",
                                "\v",
                                "\xc3\xa9",
                                "\xe2\x82\xac",
                                "\xf0\x9f\x98\x80",
                                "\xe4\xb8\xad",
                                "\xc3",
                                "\xe2\x82",
                                "\xa9",
                                "\xff"};
  for (int round = 0; round < 300; ++round) {
    Screen s;
    s.set_viewport(1, 4, 80, 21);
    s.locate(pick(1, 18), pick(1, 80));
    Screen want = s;
    TextDecoder d(CodePage::Utf8), d_want(CodePage::Utf8);
    int beeps = 0, beeps_want = 0;
    for (int read = 0; read < 3; ++read) {
      std::string text;
      for (int n = pick(0, 400); n > 0; --n) text += pieces[pick(0, static_cast<int>(std::size(pieces)) - 1)];
      beeps += print_received(s, text, kTncWindowRules, d);
      for (const char ch : text)
        beeps_want += print_received(want, std::string_view(&ch, 1), kTncWindowRules, d_want);
    }
    ASSERT_EQ(s, want) << "round " << round;
    ASSERT_EQ(d.pending(), d_want.pending()) << "round " << round;
    ASSERT_EQ(beeps, beeps_want);
  }
}

// A display that covers the screen puts back the characters beyond code
// page 437 too: the function key list over the TNC window.
TEST_F(CharsetTest, ADisplayOverTheScreenPutsItsCharactersBack) {
  app.use_code_page(CodePage::Utf8);
  w.tnc_sends("\xe2\x82\xac\xd0\x96\r\n");
  loop();
  w.key("\x1b");  // the key list, then any key back
  w.script([](SimPlatform& p) { p.key("x"); });
  loop();
  expect_glyphs(1, {{kStandIn, 0x20AC}, {kStandIn, 0x0416}}, "after the key list");
  EXPECT_TRUE(w.actions.empty());
}

TEST_F(CharsetTest, TypedTextIsSentShownAndEditedInTheCodePage) {
  app.use_code_page(CodePage::Utf8);
  w.key("\xc3\xa9");
  w.key("\xe2\x82\xac");
  w.key("\b");  // takes the whole euro sign
  w.key("x");
  w.key("\xe4\xb8\xad");
  w.key("\r");
  loop();
  EXPECT_EQ(w.sent, "\xc3\xa9x\xe4\xb8\xad\r");
  expect_glyphs(1, {{0x82}, {'x'}, {kStandIn}, {' '}}, "the echo");
  EXPECT_EQ(buffer(), "\x01\xc3\xa9x\xe4\xb8\xad"s + "\0\r"s);
}

TEST_F(CharsetTest, TheCommandLineShowsCharactersAndCountsThemForTheLineRule) {
  app.use_code_page(CodePage::Utf8);
  std::string e40, e66;
  for (int i = 0; i < 40; ++i) e40 += "\xc3\xa9";
  for (int i = 0; i < 66; ++i) e66 += "\xc3\xa9";
  // 40 characters (80 bytes): a blank is a blank.
  for (int i = 0; i < 40; ++i) w.key("\xc3\xa9");
  w.script([this](SimPlatform& p) {
    // The command window shows one cell a character.
    EXPECT_EQ(row(24).substr(0, 3), "\xb3\x82\x82");
    EXPECT_EQ(row(24)[40], '\x82');
    EXPECT_EQ(row(24)[41], ' ');
    p.type(" z\r");
  });
  loop();
  EXPECT_EQ(w.sent, e40 + " z\r");
  w.sent.clear();
  // More than 65 characters: the blank ends the line.
  for (int i = 0; i < 66; ++i) w.key("\xc3\xa9");
  w.key(" ");
  loop();
  EXPECT_EQ(w.sent, e66 + "\r");
}

TEST_F(CharsetTest, PromptedInputTakesCharactersOfTheCodePage) {
  app.use_code_page(CodePage::Utf8);
  select_command_window(app);
  for (const char* k : {"\xc3\xa9", "\xe2\x82\xac", "\b", "\xd0\x96", "\xe4\xb8\xad"}) w.key(k);
  w.script([this](SimPlatform& p) {
    // "Name :- " takes columns 2 to 9; then one cell a character.
    EXPECT_EQ(row(24).substr(9, 4), "\x82\xfe\xfe ");
    EXPECT_EQ(scr().char_at(24, 11), 0x0416);
    EXPECT_EQ(scr().char_at(24, 12), 0) << "a wide character is the stand-in alone";
    p.key("\r");
  });
  std::string got;
  ASSERT_TRUE(step([&] { got = line_input(app, "Name :- "); }));
  EXPECT_EQ(got, "\xc3\xa9\xd0\x96\xe4\xb8\xad");
  EXPECT_TRUE(w.actions.empty());
}

TEST_F(CharsetTest, TheViewerShowsTheBufferInTheCodePage) {
  app.use_code_page(CodePage::Utf8);
  set_buffer("\xc3\xa9\xe2\x82\xac\xc3\r" + std::string(100, 'z'));
  app.session.receive_buffer.add_sent_line("\xd0\x96");
  w.script([this](SimPlatform& p) {
    expect_glyphs(1, {{0x82}, {kStandIn, 0x20AC}, {0xc3}, {' '}}, "received text");
    // 100 z take row 2 and 20 columns of row 3; the sent line follows.
    EXPECT_EQ(tnc_glyph(3, 21).uni, 0x0416);
    EXPECT_EQ(tnc_glyph(3, 22).ch, ' ');
    p.key("\x1b");
  });
  ASSERT_TRUE(step([&] { run_buffer_viewer(app, "\t"); }));
  EXPECT_TRUE(w.actions.empty());
}

TEST_F(CharsetTest, TheRecordingShowsCharactersAndKeepsTheBytes) {
  app.use_code_page(CodePage::Utf8);
  w.script([](SimPlatform& p) { p.type("LOG.TXT\rgo\r\r"); });
  w.script([](SimPlatform& p) {
    p.tnc_sends("\xe2\x82\xac\a\r\n");
    p.key_at(p.t + SimPlatform::sec(1), "\x02");
  });
  ASSERT_TRUE(step([&] { record_session(app); }));
  EXPECT_EQ(read_file("LOG.TXT"), "\xe2\x82\xac\a\r\n\n\r\n[ ABORTED via keyboard ]\r\n");
  bool found = false;
  for (int r = 1; r <= 18 && !found; ++r) found = tnc_glyph(r, 1).uni == 0x20AC && tnc_glyph(r, 2).ch == 7;
  EXPECT_TRUE(found) << "the euro sign in one cell, then the BEL's glyph";
}

}  // namespace
}  // namespace kestav::testing
