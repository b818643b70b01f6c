// The real kestav binary in a terminal emulator, with a scripted TNC on a
// second pseudo-terminal: start-up bytes, a typed line reaching the TNC,
// received text in the TNC window in its colours, EXIT with the farewell
// left on the terminal.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "e2e/vterm_harness.h"

namespace kestav::e2e {
namespace {

class KestavE2E : public ::testing::Test {
 protected:
  KestavE2E() {
    std::random_device rd;
    dir_ = std::filesystem::temp_directory_path() / ("kestav-e2e-" + std::to_string(rd()));
    std::filesystem::create_directories(dir_);
  }
  ~KestavE2E() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  void write(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
  }
  SpawnOptions options() {
    return SpawnOptions{KESTAV_BIN}.with_env("KESTAV_COM1", tnc_.device()).in_dir(dir_.string());
  }

  std::filesystem::path dir_;
  FakeTnc tnc_;
};

TEST_F(KestavE2E, StartTypeReceiveAndExit) {
  write("KESTAV.INI", "COM1\r\n9600\r\nN\r\n8\r\n1\r\nCS0\r\nTINY2\r\nF1 hi\r\nMYCALL G4XYZ\r\n");
  write("KESTAV.END", "MYCALL NOCALL\r\n");
  Terminal t(options());
  t.attach(tnc_);

  // Wake-up, the empty command line, the macro line as CR, the init line.
  ASSERT_TRUE(tnc_.wait_for(" \r\r\rMYCALL G4XYZ\r")) << tnc_.received();
  ASSERT_TRUE(t.wait_for_text("KESTAV for 8086's")) << t.screen_text();
  EXPECT_TRUE(t.contains("COM1:9600,N,8,1,CS0"));
  EXPECT_EQ(t.cell_text(1, 1), "\u250c");
  EXPECT_EQ(t.cell_text(23, 2), "C");

  // A typed line reaches the TNC once the start-up is over.
  tnc_.take();
  t.send("hello there\r");
  ASSERT_TRUE(tnc_.wait_for("hello there\r")) << tnc_.received();
  // Row 4 holds the macro line (shown empty), row 5 the init line, row 6 the echo.
  ASSERT_TRUE(t.wait_for([&] { return t.row_text(6).rfind("hello there", 0) == 0; })) << t.screen_text();
  EXPECT_EQ(t.row_text(5), "MYCALL G4XYZ");
  EXPECT_EQ(t.fg(6, 1), Color::indexed(7)) << t.fg(6, 1).str();

  tnc_.write("Hello from the TNC\r\n");
  ASSERT_TRUE(t.wait_for([&] { return t.row_text(7) == "Hello from the TNC"; })) << t.screen_text();
  // Received text in yellow on blue: bright yellow is palette entry 11.
  EXPECT_EQ(t.fg(7, 1), Color::indexed(11)) << t.fg(7, 1).str();
  EXPECT_EQ(t.bg(7, 1), Color::indexed(4)) << t.bg(7, 1).str();
  EXPECT_EQ(t.cursor(), (std::pair<int, int>{8, 1}));

  t.send("\x1bOP");  // F1: its macro goes out like a typed line
  ASSERT_TRUE(tnc_.wait_for("hi\r")) << tnc_.received();

  t.send("EXIT\r");
  ASSERT_TRUE(tnc_.wait_for("MYCALL NOCALL\r")) << tnc_.received();
  const auto status = t.wait_exit();
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << describe_status(*status);
  EXPECT_TRUE(t.contains("Thank you for using KESTAV.")) << t.screen_text();
  EXPECT_TRUE(t.contains("Your back in DOS..")) << t.screen_text();
  EXPECT_FALSE(t.alt_screen());
}

TEST_F(KestavE2E, ConfigurationMessageStaysOnTheTerminal) {
  write("KESTAV.INI", "COM1\r\n19200\r\nN\r\n8\r\n1\r\nCS0\r\nTINY2\r\n");
  Terminal t(options());
  t.attach(tnc_);
  const auto status = t.wait_exit();
  ASSERT_TRUE(status);
  EXPECT_TRUE(t.contains("There is a problem with the second line of your KESTAV.INI file"))
      << t.screen_text();
  EXPECT_TRUE(t.contains("Please edit it and try again"));
  EXPECT_EQ(tnc_.received(), "");
}

TEST_F(KestavE2E, MissingConfigurationLeavesTheReportAndItsWordsOnTheTerminal) {
  Terminal t(options());
  t.attach(tnc_);
  ASSERT_TRUE(t.wait_for_text(" ERROR CODE  53  AT LINE  10")) << t.screen_text();
  t.send("x");
  const auto status = t.wait_exit();
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << describe_status(*status);
  EXPECT_FALSE(t.alt_screen());
  // The last screen's report on the first row, the words from the next row on.
  const std::string text = t.cells_text();
  const std::string report = " ERROR CODE  53  AT LINE  10";
  EXPECT_EQ(text.substr(0, 80), report + std::string(80 - report.size(), ' ')) << t.screen_text();
  const std::string words =
      "kestav: error 53 at line 10: cannot open " + std::filesystem::canonical(dir_).string() +
      "/KESTAV.INI: No such file or directory. kestav reads KESTAV.INI from the folder it is "
      "started in; see EXAMPLE in man kestav, or start from demo/KESTAV.INI in the source "
      "tree.";
  EXPECT_EQ(text.substr(80, words.size()), words) << t.screen_text();
  EXPECT_EQ(tnc_.received(), "");
}

TEST_F(KestavE2E, BreakKeyEndsCleanlyAndSigtermToo) {
  write("KESTAV.INI", "COM1\r\n9600\r\nN\r\n8\r\n1\r\nCS0\r\nTINY2\r\n");
  write("KESTAV.END", "");
  {
    Terminal t(options());
    t.attach(tnc_);
    ASSERT_TRUE(t.wait_for_text("KESTAV for 8086's")) << t.screen_text();
    t.send("\x1c");
    const auto status = t.wait_exit();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status)) << describe_status(*status);
    EXPECT_FALSE(t.alt_screen());
  }
  {
    Terminal t(options());
    t.attach(tnc_);
    ASSERT_TRUE(t.wait_for_text("KESTAV for 8086's")) << t.screen_text();
    t.kill(SIGTERM);
    const auto status = t.wait_exit();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status)) << describe_status(*status);  // ended by itself, terminal restored
    EXPECT_FALSE(t.alt_screen());
  }
}

// The shell runs on the terminal's normal screen: the two lines of the DOS
// shell are there, above what the shell shows first.
TEST_F(KestavE2E, ShellFindsTheDosLinesOnTheNormalScreen) {
  write("KESTAV.INI", "COM1\r\n9600\r\nN\r\n8\r\n1\r\nCS0\r\nTINY2\r\nF1 DOS echo one shot; read x\r\n");
  write("KESTAV.END", "");
  Terminal t(options().with_env("SHELL", "/bin/sh").with_env("PS1", "dos$ "));
  t.attach(tnc_);
  ASSERT_TRUE(t.wait_for_text("KESTAV for 8086's")) << t.screen_text();
  const std::string banner = "Your in Dos.\nType EXIT to return to KESTAV.\n";
  struct Case {
    const char* keys;
    const char* first;  // what the shell shows first
    const char* leave;
  };
  for (const Case& c : {Case{"DOS\r", "dos$", "exit\r"}, Case{"\x1bOP", "one shot", "\r"}}) {
    SCOPED_TRACE(c.first);
    // A typed line reaches the TNC once kestav waits between lines, with the
    // function keys on again.
    t.send("idle\r");
    ASSERT_TRUE(tnc_.wait_for("idle\r")) << tnc_.received();
    tnc_.take();
    t.send(c.keys);
    ASSERT_TRUE(t.wait_for([&] { return !t.alt_screen() && t.contains(c.first); })) << t.screen_text();
    EXPECT_NE(t.screen_text().find(banner + c.first), std::string::npos) << t.screen_text();
    t.send(c.leave);
    ASSERT_TRUE(t.wait_for([&] { return t.alt_screen() && t.contains("KESTAV for 8086's"); }))
        << t.screen_text();
  }
  t.send("\x1c");
  ASSERT_TRUE(t.wait_exit());
}

TEST_F(KestavE2E, KeysWaitWhileTheTerminalIsTooSmallButTheBreakKeyDoesNot) {
  write("KESTAV.INI", "COM1\r\n9600\r\nN\r\n8\r\n1\r\nCS0\r\nTINY2\r\nF1 hi\r\n");
  write("KESTAV.END", "");
  Terminal t(options());
  t.attach(tnc_);
  // A line typed now goes out once the start-up is over.
  t.send("ready\r");
  ASSERT_TRUE(tnc_.wait_for(" \r\r\rready\r")) << tnc_.received();
  tnc_.take();
  // Each size change is followed by a bell from the TNC: a size change only
  // sets a flag, and the bell wakes kestav should it come just before kestav
  // blocks.
  int bells = 0;
  auto resize = [&](int rows) {
    t.resize(rows, 80);
    tnc_.write("\a");
    ++bells;
  };

  resize(24);
  ASSERT_TRUE(t.wait_for_text("needs a terminal of at least 80 x 25")) << t.screen_text();
  t.send("\x1bOP");  // F1
  t.send("typed\r");
  // One more bell, rung after kestav has read the keys typed before it.
  tnc_.write("\a");
  ++bells;
  ASSERT_TRUE(t.wait_for([&] { return t.bells() >= bells; })) << t.screen_text();
  EXPECT_EQ(tnc_.received(), "") << "nothing acts on a screen the user cannot see";

  // Once the screen is back the keys act, in the order they were typed.
  resize(25);
  ASSERT_TRUE(tnc_.wait_for("hi\rtyped\r")) << tnc_.received();
  ASSERT_TRUE(t.wait_for_text("KESTAV for 8086's")) << t.screen_text();

  resize(24);
  ASSERT_TRUE(t.wait_for_text("needs a terminal of at least 80 x 25")) << t.screen_text();
  t.send("\x1c");
  const auto status = t.wait_exit();
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status)) << describe_status(*status);
  EXPECT_FALSE(t.alt_screen());
}

}  // namespace
}  // namespace kestav::e2e
