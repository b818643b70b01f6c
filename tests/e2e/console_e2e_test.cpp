// SPDX-License-Identifier: GPL-3.0-or-later
// The harness against plain programs, and the curses console through the
// render probe: every cell, colour and glyph of a known screen as a real
// terminal shows it, the small-terminal message, key decoding through the
// pty, the shell hand-over and the text left behind at the end.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <string>

#include "e2e/probe/probe_screen.h"
#include "e2e/vterm_harness.h"
#include "platform/cp437.h"

namespace kestav::e2e {
namespace {

// Two groups of tests share the Terminal emulator. The first runs printf and small sh scripts
// whose output is known beforehand, so the harness is tried without the console in play. The
// second starts the render probe through Probe, waits in ready() for the full picture and then has
// expect_pattern hold the terminal against probe::pattern(). That model is in code page 437 bytes
// and DOS attributes, which utf8 and kAnsi turn into the text and palette numbers a terminal cell
// reports. Keys and signals come after ready(), since a half-drawn screen would fail the
// comparison.
std::string utf8(char32_t u) {
  std::string out;
  if (u < 0x80) {
    out += static_cast<char>(u);
  } else if (u < 0x800) {
    out += static_cast<char>(0xc0 | (u >> 6));
    out += static_cast<char>(0x80 | (u & 0x3f));
  } else {
    // Three bytes reach U+FFFF, which covers every character of code page 437: U+2550 becomes E2
    // 95 90.
    out += static_cast<char>(0xe0 | (u >> 12));
    out += static_cast<char>(0x80 | ((u >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (u & 0x3f));
  }
  return out;
}

// An empty status means the wait ran out, and it is reported apart from a wrong exit code or a
// death by signal.
testing::AssertionResult exited_with(const std::optional<int>& st, int code) {
  if (!st) return testing::AssertionFailure() << "the program did not end";
  if (WIFEXITED(*st) && WEXITSTATUS(*st) == code) return testing::AssertionSuccess();
  return testing::AssertionFailure() << describe_status(*st) << ", want exit status " << code;
}

// ---------------------------------------------------------------- harness

TEST(Harness, ColoursAndTextOfAPlainProgram) {
  // The doubled backslashes leave the escapes for printf itself to decode, so \303\251 arrives as
  // the two UTF-8 bytes of one character.
  Terminal t({"printf",
              "\\033[31mX\\033[0m \\033[1;44mY\\033[0m\\033[38;5;200mZ\\033[0m\\n"
              "\\033[38;2;10;20;30mR\\033[0m caf\\303\\251"});
  EXPECT_TRUE(exited_with(t.wait_exit(), 0));
  EXPECT_EQ(t.cell_text(1, 1), "X");
  EXPECT_EQ(t.fg(1, 1), Color::indexed(1));
  EXPECT_FALSE(t.bold(1, 1));
  EXPECT_EQ(t.fg(1, 2), Color{}) << "reset to the default";
  EXPECT_EQ(t.cell_text(1, 3), "Y");
  EXPECT_TRUE(t.bold(1, 3));
  EXPECT_EQ(t.bg(1, 3), Color::indexed(4));
  EXPECT_EQ(t.fg(1, 4), Color::indexed(200));
  EXPECT_EQ(t.fg(2, 1), (Color{Color::Rgb, -1, 10, 20, 30})) << t.fg(2, 1).str();
  EXPECT_EQ(t.row_text(1), "X YZ");
  EXPECT_EQ(t.row_text(2), "R caf\xc3\xa9");
  // Six characters stand on row 2, the two-byte one taking a single cell, so the cursor waits in
  // column 7.
  EXPECT_EQ(t.cursor(), (std::pair<int, int>{2, 7}));
}

TEST(Harness, KeysEnvironmentWorkingDirectoryAndExitStatus) {
  Terminal t(SpawnOptions{"/bin/sh", "-c",
                          "echo \"$TERM $FOO $(pwd) ${LINES:-nolines}\"; read x; echo \"got:$x\"; exit 7"}
                 .with_env("FOO", "bar")
                 .with_env("LINES", "99")
                 .in_dir("/tmp"));
  ASSERT_TRUE(t.wait_for_text("xterm-256color bar /tmp 99")) << t.screen_text();
  // The shell leaves the terminal in line mode, where the CR of the Enter key is turned into the
  // newline that ends read.
  t.send("hello\r");
  EXPECT_TRUE(t.wait_for_text("got:hello")) << t.screen_text();
  EXPECT_TRUE(exited_with(t.wait_exit(), 7));
}

TEST(Harness, ResizeReachesTheProgramAsSigwinch) {
  // The shell runs a trap only between commands, so the sleeps are short. It prints ready after
  // the trap is set, so the resize cannot come too early.
  Terminal t({"/bin/sh", "-c", "trap 'stty size; exit 3' WINCH; echo ready; while :; do sleep 0.05; done"});
  ASSERT_TRUE(t.wait_for_text("ready"));
  t.resize(30, 100);
  EXPECT_TRUE(t.wait_for_text("30 100")) << t.screen_text();
  EXPECT_TRUE(exited_with(t.wait_exit(), 3));
  EXPECT_EQ(t.rows(), 30);
  EXPECT_EQ(t.cols(), 100);
}

TEST(Harness, KillsAProgramThatDoesNotEnd) {
  // Kept outside the block because the end of the Terminal is what is tested.
  pid_t pid = 0;
  {
    Terminal t({"/bin/sh", "-c", "echo up; while :; do sleep 1; done"});
    ASSERT_TRUE(t.wait_for_text("up"));
    EXPECT_FALSE(t.wait_exit(std::chrono::milliseconds(100)));
    pid = t.pid();
  }
  // Signal 0 only asks whether the process exists. An unreaped child still does, so the Terminal
  // must have both killed and collected it.
  EXPECT_NE(::kill(pid, 0), 0) << "the program still runs";
}

TEST(Harness, FakeTncSeesWhatTheProgramSendsAndAnswers) {
  FakeTnc tnc;
  Terminal t(SpawnOptions{"/bin/sh", "-c",
                          "exec 3<>\"$DEV\"; printf 'ATZ\\r' >&3; read -r line <&3; echo \"tnc said: $line\""}
                 .with_env("DEV", tnc.device()));
  t.attach(tnc);
  ASSERT_TRUE(t.wait_for([&] { return tnc.received().find("ATZ\r") != std::string::npos; }))
      << "received: " << tnc.received();
  tnc.write("OK 1\n");
  EXPECT_TRUE(t.wait_for_text("tnc said: OK 1")) << t.screen_text();
  EXPECT_TRUE(exited_with(t.wait_exit(), 0));
  EXPECT_EQ(tnc.take(), "ATZ\r");
  EXPECT_EQ(tnc.received(), "");
}

// ---------------------------------------------------------------- probe

constexpr std::array<int, 8> kAnsi = {0, 4, 2, 6, 1, 5, 3, 7};  // DOS colour -> ANSI colour

struct Probe {
  explicit Probe(const std::string& term, int rows = 25, int cols = 80)
      : t(SpawnOptions{RENDER_PROBE_BIN}.size(rows, cols).with_term(term)) {}
  // The whole pattern is there: ncurses draws from the top and puts the
  // cursor in place last.
  bool ready() {
    // The cursor condition holds only while the cursor is in column 20, so this cannot succeed
    // after the m key has moved it.
    return t.wait_for([&] {
      return t.row_text(2).find("KESTAV render probe") != std::string::npos && t.cell_text(25, 80) == "#" &&
             t.cursor() == std::pair<int, int>{probe::kCounterRow, 20};
    });
  }
  Terminal t;
};

// Every cell of the pattern: glyph, colours, bold.
void expect_pattern(const Terminal& t, bool sixteen) {
  const Screen want = probe::pattern();
  // Both loops stop at ten bad cells, so a wholly wrong screen does not flood the output.
  int bad = 0;
  for (int r = 1; r <= Screen::kRows && bad < 10; ++r) {
    for (int c = 1; c <= Screen::kCols && bad < 10; ++c) {
      const Cell cell = want.at(r, c);
      // The high bits index kAnsi directly, so the pattern has to keep to backgrounds 0 to 7.
      const int fg = cell.attr & 15, bg = cell.attr >> 4;
      std::string glyph = utf8(cp437::to_unicode(cell.ch));
      // DOS and ANSI swap the red and blue bits. Attribute 0x1E is foreground 14 on background 1:
      // palette 11 on 4 with sixteen colours, or 3 in bold on 4 with eight.
      Color want_fg = Color::indexed(kAnsi[fg & 7] + (sixteen ? (fg & 8) : 0));
      const Color want_bg = Color::indexed(kAnsi[bg]);
      bool want_bold = !sixteen && fg >= 8;
      // With 8 colours, text in its background colour is a blank.
      const bool hidden = !sixteen && (fg & 7) == bg;
      if (hidden) {
        glyph = " ";
        want_bold = false;
        // A blank shows no foreground, so the terminal's own value is taken and that part of the
        // comparison always passes.
        want_fg = t.fg(r, c);
      }
      if (t.cell_text(r, c) != glyph || t.fg(r, c) != want_fg || t.bg(r, c) != want_bg ||
          t.bold(r, c) != want_bold) {
        ++bad;
        ADD_FAILURE() << "cell " << r << "," << c << ": '" << t.cell_text(r, c) << "' " << t.fg(r, c).str()
                      << " on " << t.bg(r, c).str() << (t.bold(r, c) ? " bold" : "") << "; want '" << glyph
                      << "' " << want_fg.str() << " on " << want_bg.str() << (want_bold ? " bold" : "");
      }
    }
  }
}

TEST(RenderProbe, SixteenColourTerminalShowsEveryCellOfTheModel) {
  Probe p("xterm-256color");
  ASSERT_TRUE(p.ready()) << p.t.screen_text();
  EXPECT_TRUE(p.t.alt_screen());
  expect_pattern(p.t, true);
  // Two corners and 78 bars fill the 80 columns.
  EXPECT_EQ(
      p.t.row_text(1), "╔" + [] {
        std::string s;
        for (int i = 0; i < 78; ++i) s += "═";
        return s;
      }() + "╗");
  EXPECT_EQ(p.t.cursor(), (std::pair<int, int>{probe::kCounterRow, 20}));
  EXPECT_TRUE(p.t.cursor_visible());
}

// The terminal name alone selects the mode: terminfo gives xterm eight colours.
TEST(RenderProbe, EightColourTerminalShowsTheBrightHalfAsBold) {
  Probe p("xterm");
  ASSERT_TRUE(p.ready()) << p.t.screen_text();
  expect_pattern(p.t, false);
}

// A screen in which nothing but the cursor changed (moved, hidden, shown
// again) is drawn all the same.
TEST(RenderProbe, ACursorThatOnlyMovesOrHidesOrShowsIsDrawn) {
  Probe p("xterm-256color");
  ASSERT_TRUE(p.ready()) << p.t.screen_text();
  ASSERT_TRUE(p.t.cursor_visible());
  p.t.send("m");
  EXPECT_TRUE(p.t.wait_for([&] {
    return p.t.cursor() == std::pair<int, int>{probe::kCounterRow, 21};
  })) << "cursor at "
      << p.t.cursor().first << "," << p.t.cursor().second;
  p.t.send("h");
  EXPECT_TRUE(p.t.wait_for([&] { return !p.t.cursor_visible(); })) << "still shown";
  p.t.send("v");
  EXPECT_TRUE(p.t.wait_for([&] { return p.t.cursor_visible(); })) << "still hidden";
  // Hiding and showing must leave the cursor where m put it.
  EXPECT_EQ(p.t.cursor(), (std::pair<int, int>{probe::kCounterRow, 21}));
}

TEST(RenderProbe, StoppedAndContinuedItDrawsTheWholeScreenAgainInItsOwnMode) {
  Probe p("xterm-256color");
  ASSERT_TRUE(p.ready()) << p.t.screen_text();
  // SIGSTOP cannot be caught, so the probe gets no chance to tidy the terminal first.
  p.t.kill(SIGSTOP);
  ASSERT_TRUE(p.t.wait_for([&] { return p.t.stopped(); })) << "not stopped";
  // Clears the screen as well, so what ready() looks for can return only by a full redraw.
  p.t.shell_writes("\x1b[H\x1b[2J[1]+  Stopped   kestav\n$ ");
  ASSERT_TRUE(p.t.wait_for_text("Stopped   kestav")) << p.t.screen_text();

  p.t.kill(SIGCONT);
  EXPECT_TRUE(p.t.wait_for([&] { return p.ready() && !p.t.contains("Stopped"); })) << p.t.screen_text();
  // Compared before n is sent, because that key changes a cell on the counter row.
  expect_pattern(p.t, true);
  // Keys arrive one by one again, unechoed: the terminal is back in raw mode.
  p.t.send("n");
  EXPECT_TRUE(p.t.wait_for([&] { return p.t.cell_text(probe::kCounterRow, 8) == "1"; })) << p.t.screen_text();
}

}  // namespace
}  // namespace kestav::e2e
