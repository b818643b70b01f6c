// SPDX-License-Identifier: GPL-3.0-or-later
// PosixSerial against a pseudo-terminal: data both ways, the two kinds of
// lock, the line settings the driver holds, what close puts back, and a
// TNC that goes away.
#include "platform/posix_serial.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "platform/kerror.h"
#include "pty_fixture.h"

namespace kestav {
namespace {

using kit::TempDir;
using testing::ComEnv;
using testing::fill_until;
using testing::mono_now;
using testing::Pty;
using testing::put;
using testing::send_all;
using testing::take;

// The KError of an open that fails; code 0 when it succeeds.
KError open_failure(const SerialSettings& s, const PosixSerialOptions& o) {
  // The constructor reports failure by throwing, so the return in the handler is the failing path.
  // On success the port goes out of scope at the end of the try block and is closed before the
  // function returns, which lets a test open the same port again straight afterwards.
  try {
    PosixSerial port(s, o);
  } catch (const KError& e) {
    return e;
  }
  return KError(0);
}

int open_error(const SerialSettings& s, const PosixSerialOptions& o) {
  return open_failure(s, o).code;
}

// The counter is an int because an 8-bit one would wrap from 255 to 0 and never end the loop. Four
// rounds give 1024 bytes. The result holds NUL bytes, so its length must come from size(), not
// from a C string function.
std::string every_byte(size_t rounds) {
  std::string s;
  for (size_t r = 0; r < rounds; ++r)
    for (int b = 0; b < 256; ++b) s.push_back(static_cast<char>(b));
  return s;
}

// A file that can't be opened gives an empty string, so comparing the result with a lock text also
// fails when the lock file isn't there at all.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The pid is padded on the left to ten columns and followed by a newline: pid 1234 becomes six
// spaces, the four digits and the newline, 11 characters. With the closing NUL that fits the
// 16-byte buffer.
std::string own_lock_text() {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%10ld\n", static_cast<long>(::getpid()));
  return buf;
}

// lstat doesn't follow links, so a symbolic link counts as present even if its target is gone.
bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Returns void because the ASSERT macros leave the function with a bare return. A failure here is
// recorded, but it ends only this helper; the calling test runs on.
void make_raw(int fd) {
  termios t{};
  ASSERT_EQ(::tcgetattr(fd, &t), 0);
  ::cfmakeraw(&t);
  ASSERT_EQ(::tcsetattr(fd, TCSANOW, &t), 0);
}

class PosixSerialTest : public ::testing::Test {
 protected:
  PosixSerialTest() : env_(1, pty_.path()) {
    settings_.speed = 9600;
    settings_.parity = 'N';
    settings_.data_bits = 8;
    opts_.lock_dir = locks_.path().string();
  }
  // Only the part after the last slash goes into the name: a device /dev/pts/5 gives LCK..5 in the
  // temporary lock directory.
  std::string lock_file() const {
    return locks_.file("LCK.." + pty_.path().substr(pty_.path().rfind('/') + 1));
  }

  // Members are initialised in the order declared here, and the initialiser of env_ calls
  // pty_.path(), so pty_ must stay above env_.
  Pty pty_;
  ComEnv env_;
  TempDir locks_;
  SerialSettings settings_;
  PosixSerialOptions opts_;
};

// ---------------------------------------------------------------- data

TEST_F(PosixSerialTest, BytesPassBothWaysInOrder) {
  PosixSerial port(settings_, opts_);
  EXPECT_EQ(port.device(), pty_.path());

  // Every byte value, XON (0x11) and XOFF (0x13) among them: the driver
  // must neither act on nor translate any of them.
  const std::string in = every_byte(4);
  pty_.send(in);
  ASSERT_EQ(fill_until(port, in.size()), in.size());
  std::string got;
  // Smaller than the 1024 queued bytes, so the loop needs several reads, and a byte lost or
  // repeated where one read ends and the next begins would show in the comparison.
  uint8_t b[100];
  while (port.queued() > 0) got.append(reinterpret_cast<char*>(b), port.read(b, sizeof b));
  EXPECT_EQ(got, in);
  // With the queue empty, read gives 0 at once; it doesn't wait for more input.
  EXPECT_EQ(port.read(b, 1), 0u);

  const std::string out = every_byte(3);
  put(port, out);
  EXPECT_EQ(send_all(port), 0u);
  EXPECT_EQ(pty_.receive(out.size()), out);
}

TEST_F(PosixSerialTest, OutputMuchLargerThanTheDriverBufferArrivesWhole) {
  PosixSerial port(settings_, opts_);
  std::string out;
  // Counting numbers make each stretch of the text different from its neighbours, so a lost,
  // doubled or swapped block can't go unnoticed as it could with one repeated byte.
  for (int i = 0; out.size() < (size_t{512} << 10); ++i) out += std::to_string(i) + "\r";
  std::string got;
  // The peer has to read while the port sends: the text is far larger than the terminal's buffer,
  // and with a single thread nobody would make room. The thread owns got until join returns, so
  // got may not be looked at earlier.
  std::thread tnc([&] { got = pty_.receive(out.size()); });
  for (size_t i = 0; i < out.size(); i += 1000) put(port, out.substr(i, 1000));
  EXPECT_EQ(send_all(port), 0u);
  tnc.join();
  EXPECT_EQ(got.size(), out.size());
  // Comparing inside EXPECT_TRUE keeps half a megabyte of text out of the failure message.
  EXPECT_TRUE(got == out);
}

TEST_F(PosixSerialTest, SmallWritesWaitForPushAndCloseDeliversThem) {
  {
    PosixSerial port(settings_, opts_);
    put(port, "MYCALL N0CALL\r");
    // This has to come before the push: it shows that put alone hands nothing to the driver. The
    // 14 bytes counted next are the 13 visible characters and the carriage return.
    EXPECT_EQ(pty_.receive_now(), "") << "small writes are buffered";
    EXPECT_EQ(port.unsent(), 14u);
    EXPECT_EQ(port.push(), 0u);
    EXPECT_EQ(pty_.receive(14), "MYCALL N0CALL\r");
    // No push follows, so it is the destructor at the end of the block that must deliver these
    // four bytes.
    put(port, "BYE\r");
  }
  EXPECT_EQ(pty_.receive(4), "BYE\r");
}

TEST_F(PosixSerialTest, BytesSentBeforeOpenAreKept) {
  // The bytes arrive before the port has set the line, so the terminal must be raw already. In its
  // usual mode it would turn the carriage return into a newline and act on 0x13 and 0x11 itself,
  // and the test could not tell that from a fault of the open.
  make_raw(pty_.slave());
  pty_.send("cmd:\r\x13\x11");
  PosixSerial port(settings_, opts_);
  ASSERT_EQ(fill_until(port, 7), 7u);
  EXPECT_EQ(take(port), "cmd:\r\x13\x11");
}

// ---------------------------------------------------------------- locks

TEST_F(PosixSerialTest, SecondOpenOfTheSamePortIsRefusedUntilTheFirstCloses) {
  // An empty lock_dir turns the lock file off, so in the first round the flock alone must refuse
  // the second open. That works within one process because a flock belongs to the open file
  // description, and each open makes a new one.
  for (const std::string& dir : {std::string(), locks_.path().string()}) {
    SCOPED_TRACE(dir.empty() ? "flock only" : "flock and lock file");
    opts_.lock_dir = dir;
    {
      PosixSerial first(settings_, opts_);
      EXPECT_EQ(open_error(settings_, opts_), err::kFileAlreadyOpen);
      // The refused open must not have disturbed the first one.
      pty_.send("ok");
      ASSERT_EQ(fill_until(first, 2), 2u);
      EXPECT_EQ(take(first), "ok");
    }
    // Succeeds only if closing the first port let go of its locks. The port opened here is closed
    // again before the next round.
    EXPECT_EQ(open_error(settings_, opts_), 0);
  }
}

TEST_F(PosixSerialTest, FlockHeldElsewhereRefusesTheOpenAndLeavesNoLockFile) {
  // O_NONBLOCK keeps the open from waiting for a carrier, and O_NOCTTY keeps the terminal from
  // becoming the controlling terminal of the test.
  const int other = ::open(pty_.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(open_error(settings_, opts_), err::kFileAlreadyOpen);
  EXPECT_FALSE(exists(lock_file()));
  ::close(other);
  // Closing the only descriptor of that open released its flock, so nothing stands in the way now.
  EXPECT_EQ(open_error(settings_, opts_), 0);
}

TEST_F(PosixSerialTest, LockFileHoldsOurPidWhileOpenAndGoesAtClose) {
  {
    PosixSerial port(settings_, opts_);
    EXPECT_EQ(slurp(lock_file()), own_lock_text());
  }
  EXPECT_FALSE(exists(lock_file()));
}

TEST_F(PosixSerialTest, LockFileOfALiveProcessRefusesTheOpen) {
  // Our parent is alive for as long as we are; pid 1 likewise.
  for (const long pid : {static_cast<long>(::getppid()), 1L}) {
    char text[16];
    std::snprintf(text, sizeof text, "%10ld\n", pid);
    // The stream is a temporary, closed at the end of the statement, so the text is in the file
    // before the open looks for it.
    std::ofstream(lock_file()) << text;
    EXPECT_EQ(open_error(settings_, opts_), err::kFileAlreadyOpen) << pid;
    EXPECT_EQ(slurp(lock_file()), text) << "another program's lock must be left alone";
  }
}

TEST_F(PosixSerialTest, HeldPortNamesTheLocksOwner) {
  // A lock file of a live program: its pid and its name.
  const pid_t sleeper = ::fork();
  ASSERT_GE(sleeper, 0);
  // The child leaves through _exit if the exec fails, so it never runs the rest of the tests or
  // the exit handlers it inherited from its parent.
  if (sleeper == 0) {
    ::execlp("sleep", "sleep", "60", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Between fork and exec the child still carries the name of the test program. Opening the port
  // too early would report that name, so the loop looks every 10 ms until the name is sleep or the
  // time is up.
  const Nanos end = mono_now() + testing::kPatience;
  while (process_name(sleeper) != "sleep" && mono_now() < end) {
    pollfd none{-1, 0, 0};
    ::poll(&none, 0, 10);
  }
  char text[16];
  std::snprintf(text, sizeof text, "%10ld\n", static_cast<long>(sleeper));
  std::ofstream(lock_file()) << text;
  // The open must happen while the sleeper lives, since after the kill its lock file would be
  // stale. The error is kept and checked later, so a failed check can't leave the process running.
  const KError locked = open_failure(settings_, opts_);
  ::kill(sleeper, SIGKILL);
  ::waitpid(sleeper, nullptr, 0);
  EXPECT_EQ(locked.code, err::kFileAlreadyOpen);
  EXPECT_EQ(locked.failed, "cannot open COM1 = " + pty_.path() + ", from KESTAV_COM1");
  EXPECT_EQ(locked.reason,
            "locked by process " + std::to_string(sleeper) + " (sleep); lock file " + lock_file());
  EXPECT_EQ(locked.fix, "End that program, then start kestav again");
  ::unlink(lock_file().c_str());

  // A flock says nothing of its owner.
  const int other = ::open(pty_.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(other, 0);
  // The lock file was removed just above, so this refusal can come only from the flock.
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  const KError flocked = open_failure(settings_, opts_);
  ::close(other);
  EXPECT_EQ(flocked.code, err::kFileAlreadyOpen);
  EXPECT_EQ(flocked.reason, "locked by another program (flock)");
  EXPECT_EQ(flocked.fix, port_in_use_fix(pty_.path()));
}

TEST_F(PosixSerialTest, LockFileWithOurPidLeftByAnEarlierRunIsStale) {
  // An earlier process with the same pid (a container gives every run the
  // same one) died holding the port.
  std::ofstream(lock_file()) << own_lock_text();
  {
    // Our own pid is alive, so asking only whether the process exists would refuse this open. The
    // leftover file must be told apart from one that belongs to a port this process has open, and
    // the second open below checks that other side.
    PosixSerial port(settings_, opts_);
    EXPECT_EQ(slurp(lock_file()), own_lock_text());
    // The lock this process holds is live: a second open must leave it be.
    EXPECT_EQ(open_error(settings_, opts_), err::kFileAlreadyOpen);
    EXPECT_EQ(slurp(lock_file()), own_lock_text());
  }
  EXPECT_FALSE(exists(lock_file()));
}

TEST_F(PosixSerialTest, StaleLockFileIsReplaced) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(0);
  // A child that has exited keeps its pid as a zombie until it is waited for, and would still look
  // alive. Only after waitpid is its lock file truly stale.
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);  // its pid now names no process

  // Two kinds of stale file: one with a well-formed pid that names no process, and one with no pid
  // in it at all.
  for (const std::string& text : {[&] {
                                    char t[16];
                                    std::snprintf(t, sizeof t, "%10ld\n", static_cast<long>(child));
                                    return std::string(t);
                                  }(),
                                  std::string("garbage\n")}) {
    SCOPED_TRACE(text);
    std::ofstream(lock_file()) << text;
    {
      PosixSerial port(settings_, opts_);
      EXPECT_EQ(slurp(lock_file()), own_lock_text());
    }
    EXPECT_FALSE(exists(lock_file()));
  }
}

TEST_F(PosixSerialTest, UnwritableLockDirectoryLeavesOnlyTheFlock) {
  // A directory that was never created: no lock file can be made in it, yet the open has to go
  // through. The refusal of the second open then rests on the flock alone.
  opts_.lock_dir = locks_.file("missing");
  PosixSerial port(settings_, opts_);
  EXPECT_EQ(open_error(settings_, opts_), err::kFileAlreadyOpen);
}

// ---------------------------------------------------------------- devices

TEST(PosixSerialOpen, MissingOrNonTerminalDeviceIsUnavailable) {
  TempDir dir;
  std::ofstream(dir.file("plain")) << "not a tty";
  PosixSerialOptions o;
  o.lock_dir = dir.path().string();
  const std::string not_a_tty = "it is not a terminal (tty) device";
  struct Case {
    std::string device;
    std::string reason;  // what actually failed
  };
  // The cases fail at different steps. The two missing paths and the directory fail in the open
  // itself, a directory because it can't be opened for writing. /dev/null and the plain file open
  // without complaint and are turned away only because they aren't terminals.
  for (const Case& c :
       {Case{dir.file("ttyS9"), std::strerror(ENOENT)}, Case{dir.file("nodir/ttyS0"), std::strerror(ENOENT)},
        Case{"/dev/null", not_a_tty}, Case{dir.file("plain"), not_a_tty},
        Case{dir.path().string(), std::strerror(EISDIR)}}) {
    ComEnv env(2, c.device);
    SerialSettings s;
    s.port = 2;
    const KError e = open_failure(s, o);
    EXPECT_EQ(e.code, err::kDeviceUnavailable) << c.device;
    EXPECT_EQ(e.failed, "cannot open COM2 = " + c.device + ", from KESTAV_COM2");
    EXPECT_EQ(e.reason, c.reason) << c.device;
    EXPECT_EQ(e.fix, port_missing_fix(2, PortSource::Environment)) << c.device;
    // The lock file taken before the open is gone again.
    EXPECT_FALSE(exists(dir.file("LCK.." + c.device.substr(c.device.rfind('/') + 1)))) << c.device;
  }
  // A device the caller names itself is named without a source.
  o.device = dir.file("ttyS9");
  EXPECT_EQ(open_failure(SerialSettings{}, o).failed, "cannot open COM1 = " + o.device);
}

// Opens the port as user nobody in a child (root may open anything) and
// hands back what failed, in the KError's parts.
KError open_as_nobody(const std::string& device) {
  // Giving up root can't be undone in the process that does it, so it happens in a child, and the
  // error comes back through this pipe as text.
  int p[2];
  if (::pipe(p) != 0) return KError(-1, "pipe");
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(p[0]);
    std::string out = "no error";
    // The order matters: once setuid has given up root, the process may no longer change its
    // groups. The extra groups must go too, or one inherited from root might still grant access to
    // the device.
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
      out = "cannot drop privileges";
    } else {
      ComEnv env(1, device);
      PosixSerialOptions o;
      // No lock directory, so the outcome doesn't depend on whether this user may write to one.
      o.lock_dir.clear();
      const KError e = open_failure(SerialSettings{}, o);
      // One part to a line, in the order in which the parent reads them back. This relies on no
      // part holding a newline.
      out = std::to_string(e.code) + "\n" + e.failed + "\n" + e.reason + "\n" + e.fix;
    }
    const ssize_t w = ::write(p[1], out.data(), out.size());
    ::_exit(w == static_cast<ssize_t>(out.size()) ? 0 : 1);
  }
  ::close(p[1]);
  // The parent has closed its own write end by now; were it still open, the loop would never see
  // end of file. Reading comes before waitpid, so a child with more to say than the pipe holds
  // couldn't block the two of them.
  std::string text;
  char buf[512];
  ssize_t n;
  while ((n = ::read(p[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) text.append(buf, static_cast<size_t>(n));
  ::close(p[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  std::istringstream in(text);
  std::string code, failed, reason, fix;
  std::getline(in, code);
  std::getline(in, failed);
  std::getline(in, reason);
  std::getline(in, fix);
  // A text without line breaks, such as the one about privileges, lands whole in code and leaves
  // the other parts empty. It is passed on under code -1, which also keeps std::stoi away from
  // words that aren't a number.
  if (failed.empty() && reason.empty()) return KError(-1, text);
  return KError(std::stoi(code), failed, reason, fix);
}

TEST(PosixSerialOpen, NoPermissionNamesTheGroupThatMayUseTheDevice) {
  Pty pty;
  const std::string ask =
      "Ask for read and write access to " + pty.path() +
      " (serial devices usually belong to the dialout group: sudo usermod -aG dialout $USER, "
      "then log in again)";
  // Mode 0 shuts out even the owner of the device, but not root, whom permission bits don't stop.
  // That is why the cases for root, further down, go through a child that has become nobody.
  if (::geteuid() != 0) {
    // Not root: a device this user may not read or write.
    ASSERT_EQ(::fchmod(pty.slave(), 0), 0);
    ComEnv env(1, pty.path());
    PosixSerialOptions o;
    o.lock_dir.clear();
    const KError e = open_failure(SerialSettings{}, o);
    EXPECT_EQ(e.code, err::kPermissionDenied);
    EXPECT_EQ(e.reason, std::strerror(EACCES));
    EXPECT_EQ(e.fix, ask);
    return;
  }
  struct Case {
    const char* what;
    const char* group;  // nullptr: root's
    mode_t mode;
    std::string fix;
  };
  // The advice depends on the mode as well as the group: joining a group is suggested only where
  // the group may read and write, 0660 here. With 0600 membership would not help, so the user is
  // told to ask for access.
  const Case cases[] = {
      {"a group may use it", "dialout", 0660,
       "Join the dialout group that may use " + pty.path() +
           ": sudo usermod -aG dialout $USER, then log in again"},
      {"only its owner may", nullptr, 0600, ask},
  };
  for (const Case& c : cases) {
    gid_t gid = 0;
    if (c.group) {
      const group* g = ::getgrnam(c.group);
      if (g == nullptr) {
        std::fprintf(stderr, "no group %s here: case \"%s\" left out\n", c.group, c.what);
        continue;
      }
      gid = g->gr_gid;
    }
    ASSERT_EQ(::fchown(pty.slave(), 0, gid), 0);
    ASSERT_EQ(::fchmod(pty.slave(), c.mode), 0);
    const KError e = open_as_nobody(pty.path());
    // Being root doesn't guarantee the right to change user, in a restricted container for
    // example. That says nothing about the port, so the test is skipped and not failed.
    if (e.code == -1 && e.failed == "cannot drop privileges")
      GTEST_SKIP() << "this root may not become nobody";
    EXPECT_EQ(e.code, err::kPermissionDenied) << c.what << ": " << e.what();
    EXPECT_EQ(e.failed, "cannot open COM1 = " + pty.path() + ", from KESTAV_COM1") << c.what;
    EXPECT_EQ(e.reason, std::strerror(EACCES)) << c.what;
    EXPECT_EQ(e.fix, c.fix) << c.what;
  }
}

TEST(PosixSerialOpen, PortNamesTheDevice) {
  // The variables are cleared first so that the environment the tests are started from can't
  // change the result. Ports count from 1 and devices from 0: port 1 is /dev/ttyS0 and port 4 is
  // /dev/ttyS3.
  for (int n = 1; n <= 4; ++n) {
    ::unsetenv(("KESTAV_COM" + std::to_string(n)).c_str());
    EXPECT_EQ(serial_device_path(n), "/dev/ttyS" + std::to_string(n - 1));
  }
  {
    // The variable speaks for its own port only, so port 2 still gets its default while port 3 is
    // redirected.
    ComEnv env(3, "/dev/ttyUSB0");
    EXPECT_EQ(serial_device_path(3), "/dev/ttyUSB0");
    EXPECT_EQ(serial_device_path(2), "/dev/ttyS1");
  }
  {
    // A variable that is set but empty counts as not set; it must not yield an empty device path.
    ComEnv env(4, "");
    EXPECT_EQ(serial_device_path(4), "/dev/ttyS3");
  }
}

// ---------------------------------------------------------------- termios

struct Framing {
  char parity;
  int data_bits;
  int stop_bits;
  tcflag_t size;
  tcflag_t parity_bits;  // of PARENB PARODD CMSPAR
};

TEST(SerialTermios, FramingComesFromTheSettings) {
  // CMSPAR makes the parity bit constant: with PARODD it is always 1, which is mark, and without
  // PARODD always 0, which is space. Both need PARENB as well.
  const Framing cases[] = {
      {'N', 8, 1, CS8, 0},
      {'E', 7, 1, CS7, PARENB},
      {'O', 7, 2, CS7, PARENB | PARODD},
      {'M', 6, 1, CS6, PARENB | PARODD | CMSPAR},
      {'S', 5, 2, CS5, PARENB | CMSPAR},
  };
  // Starts with flags that the result must not keep, so the checks below prove that they are
  // cleared and not just never set. The same goes for the size field: CS7 merged into CS8 without
  // clearing CSIZE first would still read as CS8.
  termios cooked{};
  cooked.c_iflag = ICRNL | IXON | IXOFF | IXANY | ISTRIP;
  cooked.c_oflag = OPOST | ONLCR;
  cooked.c_cflag = CS8 | CREAD | HUPCL | CRTSCTS | PARENB;
  cooked.c_lflag = ICANON | ECHO | ISIG | IEXTEN;
  for (const Framing& f : cases) {
    SCOPED_TRACE(std::string(1, f.parity) + std::to_string(f.data_bits) + std::to_string(f.stop_bits));
    SerialSettings s;
    s.parity = f.parity;
    s.data_bits = f.data_bits;
    s.stop_bits = f.stop_bits;
    const termios t = serial_termios(cooked, s);
    EXPECT_EQ(t.c_cflag & CSIZE, f.size);
    EXPECT_EQ(t.c_cflag & (PARENB | PARODD | CMSPAR), f.parity_bits);
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, f.stop_bits == 2);
    EXPECT_EQ(t.c_cflag & (CRTSCTS | HUPCL), 0u);
    EXPECT_NE(t.c_cflag & CREAD, 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY | ICRNL | ISTRIP | INPCK), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    // A read returns as soon as one byte is there, with no timer running.
    EXPECT_EQ(t.c_cc[VMIN], 1);
    EXPECT_EQ(t.c_cc[VTIME], 0);
    // The cases leave the speed alone, so this is the default of SerialSettings.
    EXPECT_EQ(cfgetospeed(&t), B300);
    EXPECT_EQ(cfgetispeed(&t), B300);
  }
}

TEST(SerialTermios, SpeedsCarrierAndParityChecking) {
  const struct {
    long bps;
    speed_t code;
  } speeds[] = {{75, B75},       {110, B110},     {150, B150},     {300, B300},      {600, B600},
                {1200, B1200},   {1800, B1800},   {2400, B2400},   {4800, B4800},    {9600, B9600},
                {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}};
  const termios base{};
  for (const auto& sp : speeds) {
    SerialSettings s;
    s.speed = sp.bps;
    const termios t = serial_termios(base, s);
    EXPECT_EQ(cfgetospeed(&t), sp.code) << sp.bps;
    EXPECT_EQ(cfgetispeed(&t), sp.code) << sp.bps;
  }
  // CLOCAL works in the reverse sense: when set, the driver ignores the carrier line. It must
  // therefore be set while the carrier time-out is 0 and clear once there is one, as with the 500
  // ms below.
  SerialSettings s;
  EXPECT_NE(serial_termios(base, s).c_cflag & CLOCAL, 0u) << "carrier not watched";
  EXPECT_EQ(serial_termios(base, s).c_iflag & INPCK, 0u);
  s.cd_timeout_ms = 500;
  s.parity_check = true;
  EXPECT_EQ(serial_termios(base, s).c_cflag & CLOCAL, 0u) << "carrier watched";
  EXPECT_NE(serial_termios(base, s).c_iflag & INPCK, 0u);
}

TEST(SerialTermios, ReadBackComparison) {
  SerialSettings s;  // 300 E 7 1
  const termios want = serial_termios(termios{}, s);
  EXPECT_TRUE(termios_matches(want, want, true));

  // What a pseudo-terminal makes of it: 8 bits, no parity.
  termios pty = want;
  // Both fields are cleared before CS8 goes in. The last argument of termios_matches decides
  // whether this difference counts: with true it is a mismatch, with false it is forgiven.
  pty.c_cflag = (pty.c_cflag & ~static_cast<tcflag_t>(CSIZE | PARENB)) | CS8;
  EXPECT_FALSE(termios_matches(want, pty, true));
  EXPECT_TRUE(termios_matches(want, pty, false));

  termios slower = want;
  cfsetospeed(&slower, B150);
  termios xon = want;
  xon.c_iflag |= IXON;
  termios two_stops = want;
  two_stops.c_cflag |= CSTOPB;
  termios echo = want;
  echo.c_lflag |= ECHO;
  // Even the lenient comparison forgives no more than data bits and parity enable: a wrong speed,
  // XON handling, a second stop bit or echo is still a mismatch.
  for (const termios* t : {&slower, &xon, &two_stops, &echo}) EXPECT_FALSE(termios_matches(want, *t, false));
}

TEST_F(PosixSerialTest, DriverHoldsTheChosenSettings) {
  struct Case {
    long speed;
    char parity;
    int stop_bits;
    bool pe;
    int cd_ms;
  };
  // A pseudo-terminal keeps speed, stop bits, PARODD and CMSPAR as set but
  // always reports 8 data bits without parity enable; serial_termios covers
  // those two.
  const Case cases[] = {{9600, 'N', 1, false, 0},
                        {1200, 'E', 1, false, 0},
                        {300, 'O', 2, true, 0},
                        {115200, 'M', 1, false, 250},
                        {75, 'S', 2, true, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.speed) + c.parity);
    // Data bits stay at the default of 7, which the pseudo-terminal reports as 8, so these opens
    // also show that such a difference doesn't make an open fail.
    SerialSettings s;
    s.speed = c.speed;
    s.parity = c.parity;
    s.stop_bits = c.stop_bits;
    s.parity_check = c.pe;
    s.cd_timeout_ms = c.cd_ms;  // no carrier line on a pty: counts as present
    PosixSerial port(s, opts_);
    termios t{};
    // The settings belong to the terminal and not to a descriptor, so the fixture's own descriptor
    // sees what the port has set.
    ASSERT_EQ(::tcgetattr(pty_.slave(), &t), 0);
    const termios want = serial_termios(termios{}, s);
    EXPECT_EQ(cfgetospeed(&t), cfgetospeed(&want));
    EXPECT_EQ(cfgetispeed(&t), cfgetispeed(&want));
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.stop_bits == 2);
    EXPECT_EQ((t.c_cflag & PARODD) != 0, c.parity == 'O' || c.parity == 'M');
    EXPECT_EQ((t.c_cflag & CMSPAR) != 0, c.parity == 'M' || c.parity == 'S');
    EXPECT_EQ(t.c_cflag & (CRTSCTS | HUPCL), 0u);
    EXPECT_EQ((t.c_cflag & CLOCAL) != 0, c.cd_ms == 0);
    EXPECT_EQ((t.c_iflag & INPCK) != 0, c.pe);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY | ICRNL | ISTRIP), 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
  }
}

TEST_F(PosixSerialTest, DefaultModemLineTimeOutsOpenAPortWithoutModemLines) {
  SerialSettings s;  // CS1000 DS1000, RTS raised
  // Adds the carrier to the lines watched by default. An open that took the missing lines for
  // lines that are down would fail here.
  s.cd_timeout_ms = 1000;
  EXPECT_EQ(open_error(s, opts_), 0);
  s.raise_rts = false;
  EXPECT_EQ(open_error(s, opts_), 0);
}

TEST_F(PosixSerialTest, OriginalSettingsComeBackAfterClose) {
  termios orig{};
  ASSERT_EQ(::tcgetattr(pty_.slave(), &orig), 0);
  // Values chosen to differ from those the port sets, such as 2400 against 9600, so that a close
  // that restored nothing would be noticed.
  cfsetspeed(&orig, B2400);
  orig.c_iflag |= IXON | IXANY | ICRNL;
  orig.c_lflag |= ICANON | ECHO;
  orig.c_cflag |= HUPCL | PARODD;
  orig.c_cflag &= ~static_cast<tcflag_t>(CLOCAL);
  ASSERT_EQ(::tcsetattr(pty_.slave(), TCSANOW, &orig), 0);
  // Read back because the driver may not keep each bit as asked. The comparison after the close
  // has to be with what it really held.
  ASSERT_EQ(::tcgetattr(pty_.slave(), &orig), 0);

  {
    PosixSerial port(settings_, opts_);
    termios during{};
    ASSERT_EQ(::tcgetattr(pty_.slave(), &during), 0);
    ASSERT_FALSE(termios_matches(orig, during, true)) << "the open changed nothing: the test shows nothing";
    // Leaves output waiting, so the close has to send it and put the settings back as well.
    put(port, "x");
  }
  termios after{};
  ASSERT_EQ(::tcgetattr(pty_.slave(), &after), 0);
  EXPECT_EQ(after.c_iflag, orig.c_iflag);
  EXPECT_EQ(after.c_oflag, orig.c_oflag);
  EXPECT_EQ(after.c_cflag, orig.c_cflag);
  EXPECT_EQ(after.c_lflag, orig.c_lflag);
  EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&orig));
  // Compared with an explicit length because control characters may be NUL, where a C string would
  // end.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(after.c_cc), NCCS),
            std::string(reinterpret_cast<char*>(orig.c_cc), NCCS));
}

// ---------------------------------------------------------------- failures

TEST_F(PosixSerialTest, HangUpIsAnErrorFromThenOn) {
  PosixSerial port(settings_, opts_);
  pty_.send("last words");
  // Brings the bytes into the port's own queue before the line goes, so the later check doesn't
  // depend on what the driver keeps after a hang-up.
  ASSERT_EQ(fill_until(port, 10), 10u);
  pty_.hang_up();

  std::optional<KError> first;
  const Nanos end = mono_now() + testing::kPatience;
  // The first fill may come too early to see the hang-up, so the loop tries again, waiting up to
  // 50 ms for an event each time, until one throws or the time is up.
  while (!first && mono_now() < end) {
    try {
      port.fill();
      pollfd p{port.fd(), POLLIN, 0};
      ::poll(&p, 1, 50);
    } catch (const KError& e) {
      first = e;
    }
  }
  ASSERT_TRUE(first);
  EXPECT_EQ(first->code, err::kDeviceIoError);
  // A pseudo-terminal whose other side has gone answers a read with EIO
  // while it is closing and with end of file once it is hung up.
  EXPECT_EQ(first->failed, "lost COM1 = " + pty_.path() + ", from KESTAV_COM1");
  EXPECT_TRUE(first->reason == std::strerror(EIO) || first->reason == "the device hung up") << first->reason;
  EXPECT_EQ(first->fix, port_gone_fix(PortIdentity{PortIdentity::Kind::Pty, ""}, pty_.path(), 1));
  EXPECT_EQ(take(port), "last words") << "what was queued before stays readable";
  // Turns the outcome of a call into one string, so that code and wording are compared together
  // and a call that doesn't throw can't pass for one that does.
  auto words_of = [](auto&& f) {
    try {
      f();
    } catch (const KError& e) {
      return std::to_string(e.code) + " " + e.what();
    }
    return std::string("no error");
  };
  const std::string again = std::to_string(first->code) + " " + first->what();
  // The first error sticks: fill, put and push all have to repeat it word for word, so a caller
  // gets the real cause from whichever it calls next.
  EXPECT_EQ(words_of([&] { port.fill(); }), again);
  EXPECT_EQ(words_of([&] { put(port, "x"); }), again);
  EXPECT_EQ(words_of([&] { port.push(); }), again);
}

TEST_F(PosixSerialTest, WriteToAHungUpPortFails) {
  PosixSerial port(settings_, opts_);
  // Small output is only buffered, so the error has to surface at the push that tries to hand it
  // over.
  put(port, "hello");
  pty_.hang_up();
  try {
    port.push();
    FAIL() << "push to a hung-up port succeeded";
  } catch (const KError& e) {
    EXPECT_EQ(e.code, err::kDeviceIoError);
  }
}

// ---------------------------------------------------------------- a peer that stops reading

TEST_F(PosixSerialTest, WritesToAPortThatTakesNothingReturnAndWaitInTheBuffer) {
  PosixSerial port(settings_, opts_);
  // Fills the driver until it takes no more. The count is needed later, because the peer will read
  // this filler before any output of the port.
  const size_t stuffed = pty_.stuff();
  ASSERT_GT(stuffed, 0u);
  testing::Rescue rescue(pty_, 10 * kSecond);
  std::string out;
  for (int i = 0; out.size() < (size_t{1} << 20); ++i) out += "line " + std::to_string(i) + "\r";
  for (size_t i = 0; i < out.size(); i += 100) put(port, out.substr(i, 100));
  // Returns the number of bytes still unsent instead of waiting for room. Out of a little over
  // 1,048,576 bytes, all but at most 64 KiB must still be in the port's buffer.
  const size_t left = port.push();
  EXPECT_FALSE(rescue.fired()) << "a write waited for the peer";
  EXPECT_EQ(left, port.unsent());
  EXPECT_GT(left, out.size() - (size_t{64} << 10)) << "the stuffed driver took much of it";

  // The peer reads again: every byte arrives, in order, after what was there.
  std::string got;
  // Reading starts only now, after the checks on the full line; an earlier reader would have made
  // room and hidden a write that blocks.
  std::thread tnc([&] { got = pty_.receive(stuffed + out.size()); });
  EXPECT_EQ(send_all(port), 0u);
  tnc.join();
  ASSERT_EQ(got.size(), stuffed + out.size());
  EXPECT_EQ(got.substr(0, stuffed), std::string(stuffed, 'z'));
  EXPECT_TRUE(got.substr(stuffed) == out);
}

TEST_F(PosixSerialTest, DiscardedOutputNeverReachesThePeer) {
  PosixSerial port(settings_, opts_);
  ASSERT_GT(pty_.stuff(), 0u);
  put(port, std::string(100'000, 'D'));
  // Makes sure that output is really waiting; with nothing left to drop, the discard below would
  // prove nothing.
  ASSERT_GT(port.push(), 0u);
  port.discard_output();
  EXPECT_EQ(port.unsent(), 0u);
  EXPECT_EQ(port.push(), 0u);
  // What the peer reads from now on: no byte of the dropped output, then
  // what was written after it.
  put(port, "END\r");
  std::string got;
  // How much filler is still in the driver after the discard isn't known, so the peer reads byte
  // by byte up to the marker instead of asking for a fixed count.
  std::thread tnc([&] {
    const Nanos end = mono_now() + testing::kPatience;
    while (got.find("END\r") == std::string::npos && mono_now() < end) got += pty_.receive(1);
  });
  EXPECT_EQ(send_all(port), 0u);
  tnc.join();
  ASSERT_GE(got.size(), 4u);
  EXPECT_EQ(got.substr(got.size() - 4), "END\r");
  // The marker has a D of its own, so its four bytes are cut off before the search.
  EXPECT_EQ(got.substr(0, got.size() - 4).find('D'), std::string::npos);
}

TEST_F(PosixSerialTest, CloseGivesUpOnOutputThePeerNeverTakes) {
  // Kept short because the close is expected to use up this time: the peer never reads.
  opts_.close_timeout_ms = 100;
  auto port = std::make_unique<PosixSerial>(settings_, opts_);
  // The port's buffered bytes have nowhere to go.
  ASSERT_GT(pty_.stuff(), 0u);
  put(*port, "stuck");
  port.reset();  // returns: that is the test
  termios t{};
  EXPECT_EQ(::tcgetattr(pty_.slave(), &t), 0);
  // The port clears ICANON while it is open, so finding it set again shows that the old settings
  // came back although the output was never delivered.
  EXPECT_NE(t.c_lflag & ICANON, 0u) << "settings restored even so";
}

}  // namespace
}  // namespace kestav
