// SPDX-License-Identifier: GPL-3.0-or-later
// PosixPlatform: the wait on terminal and port, termination signals, the
// shell, the clock.
#include "platform/posix_platform.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "net/tcp_peer.h"
#include "pipe_console.h"
#include "platform/kerror.h"
#include "platform/posix_net_serial.h"
#include "platform/posix_port_identity.h"
#include "pty_fixture.h"

namespace kestav {
namespace {

using kit::TempDir;
using testing::ComEnv;
using testing::kPatience;
using testing::mono_now;
using testing::PipeConsole;
using testing::Pty;

class PosixPlatformTest : public ::testing::Test {
 protected:
  PosixPlatformTest() : env_(1, pty_.path()), platform_(console_, serial_options()) {
    settings_.parity = 'N';
    settings_.data_bits = 8;
  }
  PosixSerialOptions serial_options() {
    PosixSerialOptions o;
    o.lock_dir = locks_.path().string();
    return o;
  }
  std::unique_ptr<SerialDevice> open() { return platform_.open_serial(settings_); }

  Pty pty_;
  ComEnv env_;
  TempDir locks_;
  PipeConsole console_;
  PosixPlatform platform_;
  SerialSettings settings_;
};

// ---------------------------------------------------------------- wait

TEST_F(PosixPlatformTest, WaitReturnsWhenAByteArrives) {
  auto port = open();
  // Already in the driver when the wait starts.
  pty_.send("a");
  Nanos deadline = mono_now() + kPatience;
  platform_.wait(port.get(), deadline);
  EXPECT_LT(mono_now(), deadline);
  EXPECT_EQ(port->fill(), 1u);

  // Sent while the wait runs.
  std::thread tnc([&] { pty_.send("b"); });
  deadline = mono_now() + kPatience;
  while (port->fill() < 2 && mono_now() < deadline) platform_.wait(port.get(), deadline);
  tnc.join();
  EXPECT_LT(mono_now(), deadline);
  uint8_t buf[2];
  ASSERT_EQ(port->read(buf, 2), 2u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 2), "ab");
}

TEST_F(PosixPlatformTest, WaitReturnsWhenAKeyArrives) {
  auto port = open();
  std::thread user([&] { console_.press(); });
  const Nanos deadline = mono_now() + kPatience;
  platform_.wait(port.get(), deadline);
  user.join();
  EXPECT_LT(mono_now(), deadline);
}

TEST_F(PosixPlatformTest, WaitReturnsAtTheDeadline) {
  auto port = open();
  Nanos deadline = mono_now() + 30'000'000;
  platform_.wait(port.get(), deadline);
  EXPECT_GE(mono_now(), deadline);

  // The console's escape-sequence deadline ends a wait that has none.
  console_.key_deadline_ = mono_now() + 30'000'000;
  platform_.wait(nullptr, std::nullopt);
  EXPECT_GE(mono_now(), *console_.key_deadline_);
}

TEST_F(PosixPlatformTest, BytesTheCallerLeavesWaitingDoNotEndLaterWaits) {
  // A display that leaves received bytes unread while it waits for a key
  // must not spin: the first wait may return for them, later ones block.
  auto port = open();
  pty_.send("queued");
  const Nanos deadline = mono_now() + 200'000'000;
  int waits = 0;
  while (mono_now() < deadline && waits < 1000) {
    platform_.wait(port.get(), deadline);
    ++waits;
  }
  EXPECT_LE(waits, 3);
  EXPECT_EQ(port->queued(), 6u) << "the wait moved them into the queue and took none";
  const Nanos again = mono_now() + 30'000'000;
  platform_.wait(port.get(), again);
  EXPECT_GE(mono_now(), again);
}

TEST_F(PosixPlatformTest, WaitHandsBufferedOutputToTheDevice) {
  auto port = open();
  const std::string line = "CONNECT N0CALL\r";
  port->write(reinterpret_cast<const uint8_t*>(line.data()), line.size());
  platform_.wait(port.get(), mono_now());
  EXPECT_EQ(pty_.receive_now(), line);
}

// A port whose device has gone away: callers that never look at the port (a
// modal display waiting for a key) call wait() again and again; each call
// must block until the deadline. The next fill() reports error 57.
void expect_waits_block_on_a_dead_port(PosixPlatform& platform, SerialDevice& port) {
  const Nanos deadline = mono_now() + 200'000'000;
  int waits = 0;
  while (mono_now() < deadline && waits < 1000) {
    platform.wait(&port, deadline);
    ++waits;
  }
  EXPECT_LE(waits, 3);
  try {
    port.fill();
    ADD_FAILURE() << "fill() on a port that went away succeeded";
  } catch (const KError& e) {
    EXPECT_EQ(e.code, err::kDeviceIoError);
  }
}

TEST_F(PosixPlatformTest, HungUpPortDoesNotMakeWaitSpin) {
  auto port = open();
  pty_.hang_up();
  expect_waits_block_on_a_dead_port(platform_, *port);
}

TEST_F(PosixPlatformTest, OutputAPortCannotTakeEndsNoWaitAndRoomForItDoes) {
  auto port = open();
  ASSERT_GT(pty_.stuff(), 0u);
  const std::string out(20'000, 'o');
  port->write(reinterpret_cast<const uint8_t*>(out.data()), out.size());
  ASSERT_GT(port->push(), 0u);

  // Nobody reads: the wait lasts until its deadline, once.
  Nanos deadline = mono_now() + 200'000'000;
  int waits = 0;
  while (mono_now() < deadline && waits < 1000) {
    platform_.wait(port.get(), deadline);
    ++waits;
  }
  EXPECT_LE(waits, 3);
  EXPECT_GT(port->unsent(), 0u);

  // The TNC reads again: each wait ends when the port has room, and hands
  // it more, until all is out.
  testing::Rescue reader(pty_, 0);
  deadline = mono_now() + kPatience;
  while (port->unsent() > 0 && mono_now() < deadline) platform_.wait(port.get(), deadline);
  EXPECT_LT(mono_now(), deadline);
  EXPECT_EQ(port->unsent(), 0u);
}

// ---------------------------------------------------------------- a port that comes back

// Uses a port whose far end went away until it fails: the error, if one
// came within the patience.
std::optional<KError> use_until_it_fails(PosixPlatform& platform, SerialDevice& port) {
  const Nanos end = mono_now() + kPatience;
  try {
    while (mono_now() < end) {
      port.fill();
      platform.wait(&port, end);
    }
  } catch (const KError& e) {
    return e;
  }
  return std::nullopt;
}

// A port named by a bare pseudo-terminal name is not looked for after it
// went away: the system gives the name to the next program that asks for a
// terminal, so whatever opens under it is someone else's. The words of the
// failure say so, and how to name the port by a link instead.
TEST(PosixPlatformPortBack, BarePtyNameIsNeverThePortAgain) {
  TempDir dir;
  Pty pty;
  ComEnv env(1, pty.path());
  PipeConsole console;
  PosixSerialOptions o;
  o.lock_dir = dir.path().string();
  PosixPlatform platform(console, o);
  SerialSettings s;
  EXPECT_FALSE(platform.serial_watchable(s));
  std::string fix;
  {
    auto port = platform.open_serial(s);
    pty.hang_up();
    const std::optional<KError> lost = use_until_it_fails(platform, *port);
    ASSERT_TRUE(lost);
    EXPECT_EQ(lost->code, err::kDeviceIoError);
    fix = lost->fix;
  }
  EXPECT_NE(fix.find("does not look for " + pty.path()), std::string::npos) << fix;
  EXPECT_NE(fix.find("KESTAV_COM1=/tmp/ttyTNC"), std::string::npos) << fix;
  EXPECT_FALSE(platform.serial_present(s));
  // A terminal that opens under that name is not the port either.
  Pty other;
  ComEnv other_env(1, other.path());
  platform.open_serial(s).reset();
  EXPECT_FALSE(platform.serial_present(s));
  EXPECT_FALSE(platform.serial_watchable(s));
}

// A fake sysfs: the character device major:minor of a tty leads up to a USB
// device folder with its vendor, product and serial number (serial empty:
// an adapter without one; vendor empty: no USB device at all).
struct FakeSysfs {
  TempDir root;
  void add(dev_t dev, const std::string& vendor, const std::string& serial) {
    const std::string usb = root.path().string() + "/devices/pci0000:00/usb1/1-" + std::to_string(minor(dev));
    const std::string tty = usb + "/1-1:1.0/ttyUSB0/tty/ttyUSB0";
    std::filesystem::create_directories(tty);
    std::filesystem::create_directories(root.path() / "dev/char");
    auto put = [](const std::string& file, const std::string& text) { std::ofstream(file) << text << "\n"; };
    if (!vendor.empty()) {
      put(usb + "/idVendor", vendor);
      put(usb + "/idProduct", "6001");
    }
    if (!serial.empty()) put(usb + "/serial", serial);
    const auto link =
        root.path() / "dev/char" / (std::to_string(major(dev)) + ":" + std::to_string(minor(dev)));
    std::filesystem::remove(link);
    std::filesystem::create_symlink(tty, link);
  }
};

TEST(PortIdentity, UsbAdapterFromSysfs) {
  FakeSysfs sys;
  sys.add(makedev(188, 0), "0403", "A1234567");
  sys.add(makedev(188, 1), "0403", "");
  sys.add(makedev(188, 2), "", "");
  const std::string root = sys.root.path().string();
  EXPECT_EQ(usb_adapter(makedev(188, 0), root), "0403:6001 A1234567");
  EXPECT_EQ(usb_adapter(makedev(188, 1), root), "") << "no serial number";
  EXPECT_EQ(usb_adapter(makedev(188, 2), root), "") << "not on USB";
  EXPECT_EQ(usb_adapter(makedev(188, 3), root), "") << "no such device";
}

// What a device under the port's name is, and when it is the port again.
TEST(PortIdentity, KindsOfNamesAndWhenEachIsThePortAgain) {
  FakeSysfs sys;
  const std::string root = sys.root.path().string();
  struct stat null_st {};
  ASSERT_EQ(::stat("/dev/null", &null_st), 0);
  sys.add(null_st.st_rdev, "0403", "A1234567");
  TempDir dir;
  const std::string link = dir.file("ttyTNC");
  ASSERT_EQ(::symlink("/dev/null", link.c_str()), 0);
  Pty pty;
  const PortIdentity by_link = identify_port(link, root);
  const PortIdentity by_pty = identify_port(pty.path(), root);
  const PortIdentity by_tty = identify_port("/dev/null", root);
  EXPECT_EQ(by_link.kind, PortIdentity::Kind::Link);
  EXPECT_EQ(by_pty.kind, PortIdentity::Kind::Pty);
  EXPECT_EQ(by_tty.kind, PortIdentity::Kind::Tty);
  EXPECT_EQ(by_tty.adapter, "0403:6001 A1234567") << "the adapter behind the device's number";
  EXPECT_TRUE(can_come_back(by_link));
  EXPECT_FALSE(can_come_back(by_pty));
  EXPECT_TRUE(can_come_back(by_tty));

  using Kind = PortIdentity::Kind;
  struct Case {
    const char* what;
    PortIdentity was, now;
    bool same;
  };
  const Case cases[] = {
      {"a link's new device", {Kind::Link, ""}, {Kind::Tty, "0403:6001 B7654321"}, true},
      {"a bare pty name", {Kind::Pty, ""}, {Kind::Pty, ""}, false},
      {"the same adapter", {Kind::Tty, "0403:6001 A1234567"}, {Kind::Tty, "0403:6001 A1234567"}, true},
      {"another adapter", {Kind::Tty, "0403:6001 A1234567"}, {Kind::Tty, "0403:6001 B7654321"}, false},
      {"an adapter not known yet", {Kind::Tty, "0403:6001 A1234567"}, {Kind::Tty, ""}, false},
      {"no serial number to go by", {Kind::Tty, ""}, {Kind::Tty, "0403:6001 B7654321"}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(same_port(c.was, c.now), c.same) << c.what;
}

TEST(PosixPlatformPortBack, PortNamedByALinkIsThereAgainOnceTheLinkNamesANewPty) {
  TempDir dir;
  const std::string link = dir.file("ttyTNC");
  ASSERT_EQ(::symlink("/dev/null-not-yet", link.c_str()), 0);
  ComEnv env(1, link);
  PipeConsole console;
  PosixSerialOptions o;
  o.lock_dir = dir.path().string();
  PosixPlatform platform(console, o);
  SerialSettings s;
  // Point the link at a pty, as udev points a /dev/serial/by-id name at the
  // adapter's tty: a new link renamed over the old one.
  auto point_link_at = [&](const std::string& target) {
    const std::string fresh = link + ".new";
    ::unlink(fresh.c_str());
    ASSERT_EQ(::symlink(target.c_str(), fresh.c_str()), 0);
    ASSERT_EQ(::rename(fresh.c_str(), link.c_str()), 0);
  };
  EXPECT_FALSE(platform.serial_present(s)) << "a link to nothing";

  auto first = std::make_unique<Pty>();
  point_link_at(first->path());
  EXPECT_TRUE(platform.serial_present(s));
  {
    auto port = platform.open_serial(s);
    first->send("one");
    const Nanos end = mono_now() + kPatience;
    while (port->fill() < 3 && mono_now() < end) platform.wait(port.get(), end);
    ASSERT_EQ(port->queued(), 3u);
    // The adapter goes away.
    first->hang_up();
    EXPECT_FALSE(platform.serial_present(s));
    int code = 0;
    try {
      while (mono_now() < end) {
        port->fill();
        platform.wait(port.get(), end);
      }
    } catch (const KError& e) {
      code = e.code;
    }
    EXPECT_EQ(code, err::kDeviceIoError);
  }
  first.reset();
  EXPECT_FALSE(platform.serial_present(s));

  // Looked at every half second from the wait, as an error report waiting
  // for a key does, while the new device appears under the old name.
  std::unique_ptr<Pty> second;
  std::thread plug([&] {
    ::usleep(300'000);
    second = std::make_unique<Pty>();
    point_link_at(second->path());
  });
  int looks = 0;
  const Nanos end = mono_now() + kPatience;
  while (!platform.serial_present(s) && mono_now() < end) {
    ++looks;
    platform.wait(nullptr, mono_now() + kSecond / 2);
  }
  plug.join();
  ASSERT_TRUE(platform.serial_present(s));
  EXPECT_LE(looks, 4) << "the look-out spun";

  // The same name opens the new device.
  auto port = platform.open_serial(s);
  second->send("two");
  while (port->fill() < 3 && mono_now() < end) platform.wait(port.get(), end);
  uint8_t buf[3];
  ASSERT_EQ(port->read(buf, 3), 3u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 3), "two");
  const std::string reply = "ok\r";
  port->write(reinterpret_cast<const uint8_t*>(reply.data()), reply.size());
  platform.wait(port.get(), mono_now());
  EXPECT_EQ(second->receive(reply.size()), reply);
}

// ---------------------------------------------------------------- network port

// KESTAV_COM1 names a TCP port served by the test.
class PosixPlatformNetTest : public ::testing::Test {
 protected:
  PosixPlatformNetTest() : env_(1, peer_.name()), platform_(console_, serial_options()) {}
  PosixSerialOptions serial_options() {
    PosixSerialOptions o;
    o.lock_dir = locks_.path();
    return o;
  }
  std::unique_ptr<SerialDevice> open() {
    auto port = platform_.open_serial(SerialSettings{});
    EXPECT_TRUE(peer_.accept());
    return port;
  }

  testing::TcpPeer peer_;
  ComEnv env_;
  TempDir locks_;
  PipeConsole console_;
  PosixPlatform platform_;
};

TEST_F(PosixPlatformNetTest, ANetworkNameOpensANetworkPortWithoutALockFile) {
  auto port = open();
  EXPECT_NE(dynamic_cast<NetSerial*>(port.get()), nullptr);
  EXPECT_TRUE(std::filesystem::is_empty(locks_.path()));
  // A malformed one is a port that does not exist.
  ComEnv bad(1, "rfc2217:tnc");
  try {
    platform_.open_serial(SerialSettings{});
    FAIL() << "opened";
  } catch (const KError& e) {
    EXPECT_EQ(e.code, err::kDeviceUnavailable);
  }
}

TEST_F(PosixPlatformNetTest, WaitHandsOverOutputAndReturnsWhenBytesArrive) {
  auto port = open();
  const std::string line = "CONNECT N0CALL\r";
  port->write(reinterpret_cast<const uint8_t*>(line.data()), line.size());
  platform_.wait(port.get(), mono_now());
  EXPECT_EQ(peer_.receive(line.size()), line);

  std::thread tnc([&] { peer_.send("*** CONNECTED"); });
  const Nanos deadline = mono_now() + kPatience;
  while (port->fill() < 13 && mono_now() < deadline) platform_.wait(port.get(), deadline);
  tnc.join();
  EXPECT_LT(mono_now(), deadline);
  EXPECT_EQ(port->queued(), 13u);

  // Text that came a moment ago: the socket is left alone for the hold
  // time, and the wait ends then to read what gathered meanwhile. The hold
  // is a few milliseconds: a test that loses the processor for longer
  // reaches the wait with the hold over, and the wait then rightly watches
  // the quiet socket until its deadline. So another byte comes, which
  // starts a new hold, and the wait is tried again; it never ends before
  // the hold, and once it has to end at the hold, well before its deadline.
  size_t arrived = 13;
  bool ended_at_the_hold = false;
  for (int attempt = 0; attempt < 20 && !ended_at_the_hold; ++attempt) {
    if (attempt > 0) {
      peer_.send(".");
      ++arrived;
      const Nanos more = mono_now() + kPatience;
      while (port->fill() < arrived && mono_now() < more) platform_.wait(port.get(), more);
      ASSERT_EQ(port->queued(), arrived);
    }
    ASSERT_TRUE(port->hold_reads_until());
    const Nanos hold = *port->hold_reads_until();
    EXPECT_LE(hold, mono_now() + NetSerial::kHold);
    const Nanos give_up = mono_now() + 2 * kSecond;
    platform_.wait(port.get(), give_up);
    EXPECT_GE(mono_now(), hold);
    ended_at_the_hold = mono_now() < give_up;
  }
  EXPECT_TRUE(ended_at_the_hold) << "every wait slept past the hold until its deadline";

  // Quiet since: the socket is watched again, and the wait sleeps until its
  // deadline.
  EXPECT_EQ(port->fill(), arrived);
  const Nanos quiet = mono_now() + 30'000'000;
  platform_.wait(port.get(), quiet);
  EXPECT_GE(mono_now(), quiet);
}

TEST_F(PosixPlatformNetTest, LostConnectionDoesNotMakeWaitSpin) {
  auto port = open();
  peer_.close();
  expect_waits_block_on_a_dead_port(platform_, *port);
  EXPECT_TRUE(port->lost());
}

// While the report of a lost network port waits for a key, the port is
// looked for at the address it was open at, one step a look: a connect
// begun, come about, and still open a look later.
TEST(PosixPlatformNetPortBack, ALostNetworkPortIsThereAgainOnceItsServerKeepsAConnectionOpen) {
  auto server = std::make_unique<testing::TcpPeer>();
  const uint16_t where = server->port();
  ComEnv env(1, server->name());
  PipeConsole console;
  PosixPlatform platform(console);
  SerialSettings s;
  auto port = platform.open_serial(s);
  ASSERT_TRUE(server->accept());
  server.reset();  // the connection and the listener go
  const Nanos end = mono_now() + kPatience;
  if (const std::optional<KError> lost = use_until_it_fails(platform, *port)) {
    EXPECT_EQ(lost->code, err::kDeviceIoError);
  }
  ASSERT_TRUE(port->lost());

  // Nobody listens.
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(platform.serial_present(s)) << i;
  {
    // A server that takes the connection and closes it at once (ser2net
    // when it cannot open its device) has not brought the port back.
    testing::TcpPeer refuser(AF_INET, 8, where);
    pollfd incoming{refuser.listener(), POLLIN, 0};
    for (int i = 0; i < 8 && ::poll(&incoming, 1, 0) == 0; ++i) EXPECT_FALSE(platform.serial_present(s));
    ASSERT_TRUE(refuser.accept(0)) << "no look connected";
    refuser.send("Device open failure\r\n");
    refuser.close();
  }
  // The looks that follow find that connection closed.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(platform.serial_present(s)) << i;

  // The server is back: a look finds it within a few steps.
  testing::TcpPeer back(AF_INET, 8, where);
  int looks = 1;
  while (!platform.serial_present(s) && mono_now() < end) {
    ++looks;
    platform.wait(nullptr, mono_now() + kSecond / 100);
  }
  EXPECT_LT(mono_now(), end);
  EXPECT_GE(looks, 3) << "there before the connection was seen to stay open";
  EXPECT_LE(looks, 10);
  // And the name opens it.
  EXPECT_NO_THROW(platform.open_serial(s));
}

// ---------------------------------------------------------------- signals

TEST(PosixPlatformSignals, TerminationSignalEndsAWaitAndIsReported) {
  for (const int sig : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(sig);
    PipeConsole console;
    PosixPlatform platform(console);
    EXPECT_EQ(platform.pending_signal(), 0);
    std::thread sender([sig] { ::kill(::getpid(), sig); });
    const Nanos deadline = mono_now() + kPatience;
    while (platform.pending_signal() == 0 && mono_now() < deadline) platform.wait(nullptr, deadline);
    sender.join();
    EXPECT_LT(mono_now(), deadline);
    EXPECT_EQ(platform.pending_signal(), sig);
    EXPECT_EQ(platform.pending_signal(), sig) << "stays reported";
  }
}

TEST(PosixPlatformSignals, FirstSignalIsTheOneReported) {
  PipeConsole console;
  PosixPlatform platform(console);
  ::raise(SIGHUP);
  ::raise(SIGTERM);
  EXPECT_EQ(platform.pending_signal(), SIGHUP);
  // The byte the handler left behind ends the next wait at once.
  const Nanos deadline = mono_now() + kPatience;
  platform.wait(nullptr, deadline);
  EXPECT_LT(mono_now(), deadline);
}

TEST(PosixPlatformSignals, BrokenPipeIsNotFatalAndDispositionsComeBack) {
  struct sigaction before {};
  ::sigaction(SIGTERM, nullptr, &before);
  {
    PipeConsole console;
    PosixPlatform platform(console);
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    ::close(p[0]);
    errno = 0;
    EXPECT_EQ(::write(p[1], "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);
    ::close(p[1]);
    struct sigaction during {};
    ::sigaction(SIGTERM, nullptr, &during);
    EXPECT_NE(during.sa_handler, before.sa_handler);
    EXPECT_EQ(during.sa_flags & SA_RESTART, 0);
  }
  struct sigaction after {};
  ::sigaction(SIGTERM, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
}

// ---------------------------------------------------------------- shell

class PosixShellTest : public ::testing::Test {
 protected:
  PosixShellTest() : platform_(console_) {
    if (const char* s = std::getenv("SHELL")) saved_shell_ = s;
  }
  ~PosixShellTest() override {
    if (saved_shell_)
      ::setenv("SHELL", saved_shell_->c_str(), 1);
    else
      ::unsetenv("SHELL");
  }
  static std::string slurp(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
  }

  TempDir dir_;
  PipeConsole console_;
  PosixPlatform platform_;
  std::optional<std::string> saved_shell_;
};

TEST_F(PosixShellTest, CommandRunsToItsEnd) {
  platform_.run_shell("echo ran > '" + dir_.file("out") + "'; exit 3");
  EXPECT_EQ(slurp(dir_.file("out")), "ran\n");
}

TEST_F(PosixShellTest, EmptyCommandRunsTheUsersShell) {
  const std::string shell = dir_.file("myshell");
  std::ofstream(shell) << "#!/bin/sh\necho interactive > '" << dir_.file("out") << "'\n";
  ASSERT_EQ(::chmod(shell.c_str(), 0755), 0);
  ::setenv("SHELL", shell.c_str(), 1);
  platform_.run_shell("");
  EXPECT_EQ(slurp(dir_.file("out")), "interactive\n");
}

TEST_F(PosixShellTest, ShellThatCannotStartIsNoError) {
  ::setenv("SHELL", dir_.file("no-such-shell").c_str(), 1);
  EXPECT_NO_THROW(platform_.run_shell(""));
  EXPECT_NO_THROW(platform_.run_shell("exec '" + dir_.file("no-such-program") + "' 2>/dev/null"));
}

TEST_F(PosixShellTest, ChildGetsDefaultSignalDispositions) {
  // The program ignores SIGPIPE and, while the child runs, SIGINT; an
  // ignored disposition survives exec, so the child must be given the
  // defaults back or it cannot be interrupted.
  for (const char* sig : {"INT", "PIPE", "QUIT"}) {
    SCOPED_TRACE(sig);
    const std::string out = dir_.file(std::string("survived-") + sig);
    platform_.run_shell(std::string("ulimit -c 0; kill -") + sig + " $$; echo survived > '" + out + "'");
    EXPECT_FALSE(exists(out));
  }
}

TEST_F(PosixShellTest, InterruptsAreIgnoredWhileTheChildRuns) {
  platform_.run_shell("kill -INT $PPID; kill -QUIT $PPID; echo done > '" + dir_.file("out") + "'");
  EXPECT_EQ(slurp(dir_.file("out")), "done\n");
  EXPECT_EQ(platform_.pending_signal(), 0);
  // Afterwards SIGINT is recorded again.
  ::raise(SIGINT);
  EXPECT_EQ(platform_.pending_signal(), SIGINT);
}

// ---------------------------------------------------------------- clock

TEST(PosixClockTest, LocalTimeAgreesWithTheSystemClock) {
  PosixClock c;
  for (int attempt = 0; attempt < 5; ++attempt) {
    // time() reads the coarse clock, which may still show the last second
    // when the precise one local_now() reads has passed it.
    auto seconds_now = [] {
      timespec ts{};
      clock_gettime(CLOCK_REALTIME, &ts);
      return ts.tv_sec;
    };
    const time_t before = seconds_now();
    const LocalTime t = c.local_now();
    const time_t after = seconds_now();
    if (before != after) continue;  // crossed a second: look again
    tm want{};
    localtime_r(&before, &want);
    EXPECT_EQ(t.year, want.tm_year + 1900);
    EXPECT_EQ(t.month, want.tm_mon + 1);
    EXPECT_EQ(t.day, want.tm_mday);
    EXPECT_EQ(t.hour, want.tm_hour);
    EXPECT_EQ(t.minute, want.tm_min);
    EXPECT_EQ(t.second, want.tm_sec);
    EXPECT_GE(t.nanos, 0);
    EXPECT_LT(t.nanos, kSecond);
    const Nanos m1 = c.monotonic();
    const Nanos m2 = c.monotonic();
    EXPECT_LE(m1, m2);
    return;
  }
  FAIL() << "the second changed on every attempt";
}

}  // namespace
}  // namespace kestav
