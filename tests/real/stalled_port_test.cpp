// SPDX-License-Identifier: GPL-3.0-or-later
// The serial channel over a pseudo-terminal whose reader has stopped (the driver's
// buffer full, nobody reading the master): sending and flushing wait for the
// port the way every wait does. The break key and the signals end the wait,
// a stop check ends it and drops what was not sent, the screen is drawn and
// received bytes come in meanwhile. A program that blocked instead would be
// freed by the Rescue after a while, and fail its checks.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <thread>

#include "pipe_console.h"
#include "platform/posix_platform.h"
#include "platform/services.h"
#include "pty_fixture.h"

namespace kestav {
namespace {

using testing::kPatience;
using testing::mono_now;

constexpr Nanos kRescueAfter = 10 * kSecond;

// Services on the real platform, its port a pty that has stopped reading.
struct StalledPort {
  StalledPort() : env(1, pty.path()), platform(console, options()), svc(platform) {
    svc.serial.open("COM1:9600,N,8,1,RS,CS0,DS0,CD");
    stuffed = pty.stuff();
  }
  PosixSerialOptions options() {
    PosixSerialOptions o;
    o.lock_dir = locks.path().string();
    o.close_timeout_ms = 100;
    return o;
  }

  testing::Pty pty;
  testing::ComEnv env;
  kit::TempDir locks;
  testing::PipeConsole console;
  PosixPlatform platform;
  Services svc;
  size_t stuffed = 0;
};

TEST(StalledPort, BreakKeyAndSignalsEndAWaitForThePort) {
  struct Case {
    const char* what;
    bool flush;  // else a send past the limit
    int signal;  // 0: the break key
  };
  for (const Case& c : {Case{"flush, SIGTERM", true, SIGTERM}, Case{"flush, break key", true, 0},
                        Case{"send, SIGHUP", false, SIGHUP}, Case{"send, break key", false, 0}}) {
    SCOPED_TRACE(c.what);
    StalledPort p;  // afresh: both ends stay reported once they came
    ASSERT_GT(p.stuffed, 0u);
    testing::Rescue rescue(p.pty, kRescueAfter);
    p.svc.screen.print("SENDING");
    // The end comes while the program waits, once it has drawn the screen.
    p.console.on_present = [&](const Screen&) {
      if (c.signal)
        ::raise(c.signal);
      else
        p.console.press('\x1c');
      p.console.on_present = nullptr;
    };
    int ended = -1;
    try {
      p.svc.serial.send(std::string(c.flush ? 20'000 : SerialChannel::kSendLimit + 1000, 'x'));
      if (c.flush) p.svc.serial.flush();
    } catch (const BreakOrSignal& e) {
      ended = e.signal;
    }
    EXPECT_EQ(ended, c.signal);
    EXPECT_FALSE(rescue.fired()) << "the wait for the port did not end";
    EXPECT_GE(p.console.presents, 1);
    EXPECT_NE(p.console.last.row_text(1).find("SENDING"), std::string::npos);
  }
}

class StalledPortTest : public ::testing::Test {
 protected:
  StalledPort p_;
  Services& svc_ = p_.svc;
};

TEST_F(StalledPortTest, StopCheckEndsAFlushAndTheRestIsDropped) {
  testing::Rescue rescue(p_.pty, kRescueAfter);
  svc_.serial.send(std::string(20'000, 'D'));
  // The TNC still talks while it does not read; the user gives up a little
  // later.
  p_.pty.send("RX1");
  std::thread user([&] {
    ::usleep(300'000);
    p_.console.press('S');
  });
  int asked = 0;
  const bool done = svc_.serial.flush([&] {
    ++asked;
    return svc_.loop.read_key() == "S";
  });
  user.join();
  EXPECT_FALSE(done);
  EXPECT_FALSE(rescue.fired()) << "the flush did not end";
  EXPECT_GE(asked, 1);
  EXPECT_LE(p_.console.presents, 10) << "the wait spun";
  EXPECT_EQ(svc_.serial.read(svc_.serial.waiting()), "RX1") << "received meanwhile";

  // The port reads again: nothing of the dropped output comes, what is sent
  // next does.
  testing::Rescue reader(p_.pty, 0);
  svc_.serial.send("END\r");
  EXPECT_TRUE(svc_.serial.flush());
  const Nanos end = mono_now() + kPatience;
  while (reader.taken().find("END\r") == std::string::npos && mono_now() < end)
    svc_.loop.wait(mono_now() + kSecond / 20);
  const std::string got = reader.taken();
  ASSERT_GE(got.size(), 4u);
  EXPECT_EQ(got.substr(got.size() - 4), "END\r");
  EXPECT_EQ(got.substr(0, got.size() - 4).find('D'), std::string::npos);
}

TEST_F(StalledPortTest, SendPastTheLimitGoesOnOnceThePortTakesAgain) {
  const std::string out = [] {
    std::string s;
    for (int i = 0; s.size() < 3 * SerialChannel::kSendLimit; ++i) s += std::to_string(i) + "\r";
    return s;
  }();
  testing::Rescue reader(p_.pty, kSecond / 5);
  for (size_t i = 0; i < out.size(); i += 1000) svc_.serial.send(out.substr(i, 1000));
  EXPECT_TRUE(svc_.serial.flush());
  const Nanos end = mono_now() + kPatience;
  while (reader.taken().size() < p_.stuffed + out.size() && mono_now() < end)
    svc_.loop.wait(mono_now() + kSecond / 20);
  const std::string got = reader.taken();
  ASSERT_EQ(got.size(), p_.stuffed + out.size());
  EXPECT_TRUE(got.substr(p_.stuffed) == out);
}

}  // namespace
}  // namespace kestav
