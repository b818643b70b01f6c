// SPDX-License-Identifier: GPL-3.0-or-later
// The real kestav binary in a terminal emulator, with a scripted TNC on a
// second pseudo-terminal: start-up bytes, a typed line reaching the TNC,
// received text in the TNC window in its colours, EXIT with the farewell
// left on the terminal; a posting to a TNC that stops reading.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>

#include "e2e/vterm_harness.h"
#include "kit/temp_dir.h"

namespace kestav::e2e {
namespace {

class KestavE2E : public ::testing::Test {
 protected:
  void write(const std::string& name, const std::string& bytes) { temp_.write(name, bytes); }
  SpawnOptions options(const FakeTnc& tnc) const {
    return SpawnOptions{KESTAV_BIN}.with_env("KESTAV_COM1", tnc.device()).in_dir(dir_.string());
  }
  SpawnOptions options() const { return options(tnc_); }
  // COM1 at 9600 to a TINY2, no macros or init lines; nothing to send at the end.
  void write_plain_config(const std::string& speed = "9600") {
    write("KESTAV.INI", "COM1\r\n" + speed + "\r\nN\r\n8\r\n1\r\nCS0\r\nTINY2\r\n");
    write("KESTAV.END", "");
  }

  kit::TempDir temp_{"kestav-e2e-"};
  const std::filesystem::path dir_ = temp_.path();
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

// KESTAV_CHARSET=utf-8: received UTF-8 shows one cell a character on the
// terminal, a wide character as the stand-in square, and typed text goes
// out as UTF-8; the screen left at the end keeps the characters.
TEST_F(KestavE2E, Utf8StationTextIsShownAndTypedInItsCodePage) {
  write_plain_config();
  Terminal t(options().with_env("KESTAV_CHARSET", "utf-8"));
  t.attach(tnc_);
  ASSERT_TRUE(tnc_.wait_for(" \r\r")) << tnc_.received();
  ASSERT_TRUE(t.wait_for_text("KESTAV for 8086's")) << t.screen_text();
  tnc_.write("caf\xc3\xa9 \xe2\x82");
  tnc_.write("\xac \xe4\xb8\xad|\xff|\r\n");
  ASSERT_TRUE(t.wait_for_text("caf\u00e9 \u20ac \u25a0|\u00a0|")) << t.screen_text();
  tnc_.take();
  t.send("\xc3\xa9\xe2\x82\xac\r");
  ASSERT_TRUE(tnc_.wait_for("\xc3\xa9\xe2\x82\xac\r")) << tnc_.received();
  ASSERT_TRUE(t.wait_for_text("\u00e9\u20ac")) << t.screen_text();
  t.send("\x1c");
  ASSERT_TRUE(t.wait_exit());
  EXPECT_TRUE(t.contains("caf\u00e9 \u20ac \u25a0|\u00a0|")) << t.screen_text();
}

TEST_F(KestavE2E, AnUnknownCharsetIsAnErrorBeforeAnythingStarts) {
  write_plain_config();
  Terminal t(options().with_env("KESTAV_CHARSET", "utf-16"));
  const auto status = t.wait_exit();
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 2) << describe_status(*status);
  EXPECT_NE(
      t.cells_text().find("kestav: KESTAV_CHARSET=utf-16 is no code page kestav knows: set it to cp437, "
                          "utf-8 or latin1, or unset it for cp437"),
      std::string::npos)
      << t.screen_text();
  EXPECT_EQ(tnc_.received(), "");
}

TEST_F(KestavE2E, BreakKeyEndsCleanlyAndSigtermToo) {
  write_plain_config();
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

// Stopped from outside and continued: the whole screen is back over what the
// shell wrote meanwhile, and typing works as before.
TEST_F(KestavE2E, StoppedAndContinuedTheWholeScreenComesBack) {
  write_plain_config();
  Terminal t(options());
  t.attach(tnc_);
  ASSERT_TRUE(t.wait_for_text("KESTAV for 8086's")) << t.screen_text();
  tnc_.write("Hello from the TNC\r\n");
  ASSERT_TRUE(t.wait_for_text("Hello from the TNC")) << t.screen_text();
  const std::vector<std::string> before = t.screen_rows();

  t.kill(SIGSTOP);
  ASSERT_TRUE(t.wait_for([&] { return t.stopped(); })) << "not stopped";
  t.shell_writes("\x1b[H\x1b[2J[1]+  Stopped   kestav\n$ ");
  ASSERT_TRUE(t.wait_for_text("Stopped   kestav")) << t.screen_text();
  t.kill(SIGCONT);
  EXPECT_TRUE(t.wait_for([&] { return t.screen_rows() == before; })) << t.screen_text();

  tnc_.take();
  t.send("after\r");
  EXPECT_TRUE(tnc_.wait_for("after\r")) << tnc_.received();
  t.send("\x1c");
  EXPECT_TRUE(t.wait_exit());
}

// A TNC that holds its input while a long file is posted: the program does
// not freeze. It draws its screen (here: the message of a terminal made too
// small, and the screen again after), and CTRL-B, the break key and SIGTERM
// act as at any other time.
TEST_F(KestavE2E, PostingToATncThatStopsReadingCanBeStoppedOrEnded) {
  struct Case {
    const char* what;
    std::string key;  // empty: SIGTERM
    int status;
  };
  // Fast enough for the posting to fill the pty.
  write_plain_config("115200");
  std::string file;
  for (int i = 0; file.size() < (size_t{2} << 20); ++i)
    file += "line " + std::to_string(100000 + i) + " of the file\r\n";
  write("BIG.TXT", file);
  for (const Case& c :
       {Case{"CTRL-B", "\x02", 0}, Case{"break key", "\x1c", 0}, Case{"SIGTERM", "", 128 + SIGTERM}}) {
    SCOPED_TRACE(c.what);
    FakeTnc tnc;
    Terminal t(options(tnc));
    t.attach(tnc);
    ASSERT_TRUE(t.wait_for_text("KESTAV for 8086's")) << t.screen_text();
    ASSERT_TRUE(tnc.wait_for(" \r\r")) << tnc.received();
    tnc.take();
    tnc.hold(true);
    t.send("POST\r");
    ASSERT_TRUE(t.wait_for_text("File Name to Send")) << t.screen_text();
    t.send("BIG.TXT\r");
    // Posting has begun and the pty toward the TNC is full.
    ASSERT_TRUE(t.wait_for([&] { return t.contains("line 100") && tnc.unread() >= 4000; }))
        << t.screen_text();

    t.resize(20, 70);
    EXPECT_TRUE(t.wait_for_text("kestav needs a terminal of at least 80 x 25")) << t.screen_text();
    t.resize(25, 80);
    EXPECT_TRUE(t.wait_for([&] { return t.contains("KESTAV for 8086's") && t.contains("line 100"); }))
        << t.screen_text();

    if (c.key == "\x02") {
      t.send(c.key);
      EXPECT_TRUE(t.wait_for_text("[ Keyboard ABORT ]")) << t.screen_text();
      tnc.hold(false);
      EXPECT_TRUE(tnc.wait_for("\r [ keyboard ABORT ]\r")) << tnc.received().size() << " bytes";
      EXPECT_LT(tnc.received().size(), file.size() / 4) << "what was not sent was still sent";
      // A key typed now is the main loop's: once it shows, the posting has
      // ended, without a notice that the file was sent.
      t.send("x");
      EXPECT_TRUE(t.wait_for([&] { return t.row_text(24).find('x') != std::string::npos; }))
          << t.screen_text();
      EXPECT_FALSE(t.contains("END OFF FILE")) << t.screen_text();
      t.send("\x1c");
    } else if (!c.key.empty()) {
      t.send(c.key);
    } else {
      t.kill(SIGTERM);
    }
    const auto status = t.wait_exit();
    ASSERT_TRUE(status) << "the program did not end";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == c.status) << describe_status(*status);
    EXPECT_FALSE(t.alt_screen()) << "terminal not given back";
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
  // Each size change is followed by a bell from the TNC, so that the bells
  // heard say how far kestav has read.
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

// The TNC's device goes away under a name that is a symbolic link (as a
// /dev/serial/by-id name is), and may come back as a new pty under that
// name. kestav reports error 57; a key ends it as it always did, and when
// the name opens again first, it says so and starts again on the new
// device, sending the line that was being typed.
TEST_F(KestavE2E, PortNamedByALinkComesBackAsANewPtyAndKestavStartsAgainOnIt) {
  struct Case {
    const char* what;
    bool back;
  };
  write_plain_config();
  const std::filesystem::path link = dir_ / "ttyTNC";
  // As udev re-points a name: a new link renamed over the old one.
  auto point_link_at = [&](const std::string& target) {
    const std::filesystem::path fresh = dir_ / "ttyTNC.new";
    std::filesystem::remove(fresh);
    std::filesystem::create_symlink(target, fresh);
    std::filesystem::rename(fresh, link);
  };
  for (const Case& c : {Case{"a key", false}, Case{"the port back", true}}) {
    SCOPED_TRACE(c.what);
    FakeTnc first, second;
    point_link_at(first.device());
    Terminal t(SpawnOptions{KESTAV_BIN}.with_env("KESTAV_COM1", link.string()).in_dir(dir_.string()));
    t.attach(first);
    t.attach(second);
    ASSERT_TRUE(first.wait_for(" \r\r")) << first.received();
    ASSERT_TRUE(t.wait_for_text("KESTAV for 8086's")) << t.screen_text();
    first.write("Hello from the first TNC\r\n");
    ASSERT_TRUE(t.wait_for_text("Hello from the first TNC")) << t.screen_text();
    t.send("conn");
    ASSERT_TRUE(t.wait_for([&] { return t.row_text(24).find("conn") != std::string::npos; }))
        << t.screen_text();

    first.hang_up();
    ASSERT_TRUE(t.wait_for_text(" ERROR CODE  57  AT LINE ")) << t.screen_text();
    if (!c.back) {
      t.send("x");
      const auto status = t.wait_exit();
      ASSERT_TRUE(status) << "the program did not end";
      EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << describe_status(*status);
      EXPECT_EQ(second.received(), "");
      EXPECT_FALSE(t.alt_screen());
      continue;
    }
    point_link_at(second.device());
    EXPECT_TRUE(t.wait_for_text("Port is back: starting again.")) << t.screen_text();
    ASSERT_TRUE(second.wait_for(" \rconn\r")) << second.received();
    ASSERT_TRUE(t.wait_for([&] { return !t.contains("ERROR CODE") && t.contains("KESTAV for 8086's"); }))
        << t.screen_text();
    second.take();
    t.send("after\r");
    EXPECT_TRUE(second.wait_for("after\r")) << second.received();
    t.send("\x1c");
    const auto status = t.wait_exit();
    ASSERT_TRUE(status) << "the program did not end";
    EXPECT_FALSE(t.alt_screen());
  }
}

// The session log of the real program: what was sent and received is in
// the file while it runs, and SIGTERM and SIGHUP end it with the log kept
// to its last line; a log that cannot be opened ends it before it starts.
TEST_F(KestavE2E, SessionLogKeepsTheSessionAndSurvivesTheEndingSignals) {
  write_plain_config();
  const std::string log = temp_.file("session.log");
  for (const int sig : {SIGTERM, SIGHUP}) {
    std::filesystem::remove(log);
    Terminal t(
        SpawnOptions{KESTAV_BIN, "--log", log}.with_env("KESTAV_COM1", tnc_.device()).in_dir(dir_.string()));
    t.attach(tnc_);
    ASSERT_TRUE(tnc_.wait_for(" \r\r")) << tnc_.received();  // the start-up is over
    t.send("hello log\r");
    ASSERT_TRUE(tnc_.wait_for("hello log\r")) << tnc_.received();
    // The echo first, so that the answer is shown below it.
    ASSERT_TRUE(t.wait_for([&] { return t.row_text(4).rfind("hello log", 0) == 0; })) << t.screen_text();
    tnc_.write("Hello from the TNC\r\ncmd:");
    ASSERT_TRUE(t.wait_for_text("cmd:")) << t.screen_text();
    // The prompt, which no line end follows, is in the file a second later.
    ASSERT_TRUE(t.wait_for([&] { return temp_.read("session.log").find("< cmd:\n") != std::string::npos; }))
        << temp_.read("session.log") << t.screen_text();
    t.kill(sig);
    const auto status = t.wait_exit();
    ASSERT_TRUE(status);
    EXPECT_FALSE(t.alt_screen());
    const std::string text = temp_.read("session.log");
    EXPECT_NE(text.find(" * kestav 1.0.0 started\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" > hello log\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" < Hello from the TNC\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" * ended by a signal\n"), std::string::npos) << text;
  }
  Terminal t(SpawnOptions{KESTAV_BIN, "--log", temp_.file("no/such/folder/x.log")}
                 .with_env("KESTAV_COM1", tnc_.device())
                 .in_dir(dir_.string()));
  const auto status = t.wait_exit();
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 2) << describe_status(*status);
  EXPECT_TRUE(t.contains("kestav: no session log: cannot open")) << t.screen_text();
  EXPECT_TRUE(t.contains("No such file or directory")) << t.screen_text();
}

}  // namespace
}  // namespace kestav::e2e
