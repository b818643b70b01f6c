// SPDX-License-Identifier: GPL-3.0-or-later
// The tncsim program itself on its pseudo-terminal: the slave's name on
// standard output, commands answered through the pty, the byte log, the
// port closed and opened again without losing the TNC's state, the link
// and the end on SIGTERM.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tncsim/tests/tncsim_dir.h"

namespace tncsim {
namespace {

using Clock = std::chrono::steady_clock;
// The waits return as soon as their condition holds, so only a failing test takes this long.
constexpr auto kTimeout = std::chrono::seconds(20);  // loaded machines, sanitizers

// Reads fd into `got` until pred holds or the time is up.
template <class Pred>
bool read_until(int fd, std::string& got, Pred pred) {
  // The end is fixed once, so output that trickles in cannot prolong the wait.
  const auto end = Clock::now() + kTimeout;
  while (!pred()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    // Waiting at most 100 ms at a time lets pred be checked again even when fd stays silent. With
    // fd -1 poll ignores the entry and merely sleeps, which turns this into a plain wait for a
    // condition outside any descriptor, such as the log file's text.
    if (::poll(&p, 1, static_cast<int>(std::min<long long>(left, 100))) > 0) {
      char buf[4096];
      const ssize_t n = ::read(fd, buf, sizeof buf);
      // A read of 0 bytes is the end of the stream; no more can come, so pred decides one last
      // time.
      if (n > 0)
        got.append(buf, static_cast<size_t>(n));
      else if (n == 0)
        return pred();
    }
  }
  return true;
}

class TncsimProgram : public ::testing::Test {
 protected:
  // Overwrites pid_ and out_, so a second start in one test needs the first program reaped by
  // wait_exit() and its pipe closed. A failed ASSERT in here leaves only this function, not the
  // calling test.
  void start(std::vector<std::string> args) {
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    pid_ = ::fork();
    ASSERT_GE(pid_, 0);
    // The child's standard output becomes the pipe. If the exec fails, _exit ends the child
    // without running the test program's own cleanup, and status 127 differs from the 0 and 2 that
    // the tests expect.
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      // execv takes pointers to non-const char and needs a null pointer at the end; args is a copy
      // owned by this function, so its strings can be handed over as they are.
      std::vector<char*> argv{const_cast<char*>(TNCSIM_BIN)};
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(TNCSIM_BIN, argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    out_ = out[0];
  }
  // Gives what has arrived, perhaps nothing, if no newline comes in time. Text read after the
  // newline is dropped.
  std::string pty_name() {
    std::string got;
    read_until(out_, got, [&] { return got.find('\n') != std::string::npos; });
    return got.substr(0, got.find('\n'));
  }
  // O_NOCTTY keeps the pty from becoming the test's controlling terminal. Raw mode turns off echo,
  // line buffering and the translation of CR, which would alter the bytes compared below. The
  // caller must check for -1.
  static int open_port(const std::string& name) {
    const int fd = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios t{};
    if (fd >= 0 && ::tcgetattr(fd, &t) == 0) {
      ::cfmakeraw(&t);
      ::tcsetattr(fd, TCSANOW, &t);
    }
    return fd;
  }
  void say(int fd, std::string_view s) {
    ASSERT_EQ(::write(fd, s.data(), s.size()), static_cast<ssize_t>(s.size()));
  }
  // Returns the raw wait status for WIFEXITED and its relatives, or nothing when the time is up.
  std::optional<int> wait_exit() {
    const auto end = Clock::now() + kTimeout;
    while (Clock::now() < end) {
      int st = 0;
      if (::waitpid(pid_, &st, WNOHANG) == pid_) {
        // Once reaped, the number may be given to another process; the destructor must not kill
        // it.
        pid_ = -1;
        return st;
      }
      pollfd p{out_, POLLIN, 0};
      ::poll(&p, 1, 20);  // the pipe's end also wakes us
      char buf[256];
      // The output is thrown away, but reading it keeps the program from blocking on a full pipe
      // before it can exit.
      if (p.revents & POLLIN) (void)::read(out_, buf, sizeof buf);
    }
    return std::nullopt;
  }
  // Catches tests that an ASSERT ended early. Members are destroyed after this body, so the
  // program is gone before dir_ is.
  ~TncsimProgram() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }

  tncsim::testing::TempDir dir_;
  pid_t pid_ = -1;
  int out_ = -1;
};

TEST_F(TncsimProgram, VersionAndHelpArePrintedAndTheProgramEnds) {
  const struct {
    const char* option;
    std::string starts;
  } cases[] = {{"--version", std::string("tncsim ") + TNCSIM_VERSION + "\n"}, {"--help", "Usage: tncsim"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    start({c.option});
    std::string got;
    EXPECT_TRUE(read_until(out_, got, [&] { return got.find('\n') != std::string::npos; }));
    EXPECT_EQ(got.rfind(c.starts, 0), 0u) << got;
    const auto status = wait_exit();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    ::close(out_);
    // Keeps the destructor from closing the same descriptor again.
    out_ = -1;
  }
}

TEST_F(TncsimProgram, AnswersOnItsPtyLogsBothWaysAndKeepsStateAcrossReopening) {
  const std::string log = (dir_.path() / "tnc.log").string();
  const std::string link = (dir_.path() / "port").string();
  start({"--log", log, "--link", link, "--baud", "0", "--dir", dir_.path().string()});
  const std::string name = pty_name();
  ASSERT_EQ(name.rfind("/dev/pts/", 0), 0u) << name;
  EXPECT_EQ(std::filesystem::read_symlink(link).string(), name);

  int fd = open_port(link);
  ASSERT_GE(fd, 0);
  say(fd, "MYCALL G4XYZ\r");
  std::string got;
  EXPECT_TRUE(read_until(fd, got, [&] { return got.find("MYCALL now G4XYZ\r\ncmd:") != std::string::npos; }))
      << got;
  ::close(fd);

  // Opened by its own name this time, not through the link. The callsign set before the close must
  // still be there, both in the answer to "my" and in the station's greeting.
  fd = open_port(name);
  ASSERT_GE(fd, 0);
  got.clear();
  say(fd, "my\rC MBOX\r");
  EXPECT_TRUE(read_until(fd, got, [&] { return got.find("MYCALL G4XYZ\r\n") != std::string::npos; })) << got;
  EXPECT_TRUE(read_until(fd, got, [&] { return got.find("Hello G4XYZ, this is MBOX") != std::string::npos; }))
      << got;
  ::close(fd);

  std::string text;
  // The log is read afresh at each check, because the line may reach the file some time after its
  // bytes crossed the pty.
  EXPECT_TRUE(read_until(-1, text, [&] {
    text = dir_.read("tnc.log");
    return text.find("S>T MBOX><0D>") != std::string::npos;
  })) << text;
  EXPECT_EQ(text.rfind("# tncsim started ", 0), 0u) << text;
  EXPECT_NE(text.find(" K>T MYCALL G4XYZ<0D>\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" T>K MYCALL now G4XYZ<0D><0A>\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" -- connected to MBOX\n"), std::string::npos) << text;

  ::kill(pid_, SIGTERM);
  const auto st = wait_exit();
  ASSERT_TRUE(st);
  EXPECT_TRUE(WIFEXITED(*st) && WEXITSTATUS(*st) == 0);
  EXPECT_FALSE(std::filesystem::is_symlink(link)) << "its link is removed at the end";
  EXPECT_NE(dir_.read("tnc.log").find("ended by signal 15"), std::string::npos);
}

TEST_F(TncsimProgram, EndsWithTheWatchedProcess) {
  const pid_t watched = ::fork();
  ASSERT_GE(watched, 0);
  if (watched == 0) {
    ::pause();
    ::_exit(0);
  }
  start({"--exit-with-pid", std::to_string(watched), "--dir", dir_.path().string()});
  // Waiting for the name shows that the program is up before the watched process is killed. That
  // process is a child of the test, so it must also be reaped: until then its process id still
  // exists.
  ASSERT_FALSE(pty_name().empty());
  ::kill(watched, SIGKILL);
  ::waitpid(watched, nullptr, 0);
  const auto st = wait_exit();
  ASSERT_TRUE(st) << "tncsim kept running after the watched process ended";
  EXPECT_TRUE(WIFEXITED(*st) && WEXITSTATUS(*st) == 0);
}

TEST_F(TncsimProgram, RefusesBadOptions) {
  start({"--baud", "fast"});
  const auto st = wait_exit();
  ASSERT_TRUE(st);
  EXPECT_TRUE(WIFEXITED(*st) && WEXITSTATUS(*st) == 2);
}

}  // namespace
}  // namespace tncsim
