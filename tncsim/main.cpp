// SPDX-License-Identifier: GPL-3.0-or-later
// tncsim: the pseudo-terminal and the one wait loop around the simulation
// (with --agw, the station alone as Dire Wolf's client: agw_loop.h).
//
// The pty's slave side is what the terminal program opens as its serial
// port; tncsim works the master side. tncsim holds the slave open itself
// (in raw mode), so the computer's program may close and reopen the port as
// often as it likes: the master never sees a hang-up and tncsim keeps its
// state. It ends on SIGTERM, SIGHUP or SIGINT, or when the process named by
// --exit-with-pid ends.
//
// One ppoll() (watch.h) waits for the master, the watched process and the
// next deadline of the simulation; signal handlers only set a flag (the
// signals are blocked except inside ppoll). Nothing spins: with no traffic
// and no timer due, the loop sleeps.
//
// With --line the serial line has a speed: what the computer wrote waits in
// the pty and crosses at that speed, a byte each 10 bit times, as a UART
// takes it in. The pty is then read by the line's clock (a deadline per
// byte) and watched for input only while the line is idle.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "tncsim/agw_loop.h"
#include "tncsim/bytelog.h"
#include "tncsim/options.h"
#include "tncsim/sim.h"
#include "tncsim/watch.h"

namespace {

int fail(const std::string& msg) {
  std::fprintf(stderr, "tncsim: %s\n", msg.c_str());
  return 1;
}

struct Pty {
  int master = -1, slave = -1;
  std::string name;
  ~Pty() {
    if (slave >= 0) ::close(slave);
    if (master >= 0) ::close(master);
  }
};

std::string open_pty(Pty& p) {
  p.master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (p.master < 0) return std::string("posix_openpt: ") + std::strerror(errno);
  if (::grantpt(p.master) != 0 || ::unlockpt(p.master) != 0)
    return std::string("unlockpt: ") + std::strerror(errno);
  char name[256];
  if (::ptsname_r(p.master, name, sizeof name) != 0) return std::string("ptsname: ") + std::strerror(errno);
  p.name = name;
  p.slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (p.slave < 0) return p.name + ": " + std::strerror(errno);
  // Raw until the other program sets its own mode: no echo, no CR/NL
  // translation of what the TNC sends.
  termios t{};
  if (::tcgetattr(p.slave, &t) == 0) {
    ::cfmakeraw(&t);
    ::tcsetattr(p.slave, TCSANOW, &t);
  }
  const int fl = ::fcntl(p.master, F_GETFL);
  if (fl < 0 || ::fcntl(p.master, F_SETFL, fl | O_NONBLOCK) != 0)
    return std::string("fcntl: ") + std::strerror(errno);
  return {};
}

// Makes `link` a symbolic link to `target`, replacing an older symbolic link
// but nothing else.
std::string make_link(const std::string& link, const std::string& target) {
  struct stat st {};
  if (::lstat(link.c_str(), &st) == 0) {
    if (!S_ISLNK(st.st_mode)) return link + " exists and is not a symbolic link";
    if (::unlink(link.c_str()) != 0) return link + ": " + std::strerror(errno);
  }
  if (::symlink(target.c_str(), link.c_str()) != 0) return link + ": " + std::strerror(errno);
  return {};
}

void remove_link(const std::string& link, const std::string& target) {
  char buf[512];
  const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
  if (n > 0 && std::string(buf, static_cast<size_t>(n)) == target) ::unlink(link.c_str());
}

std::string wall_clock() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tncsim;
  const auto parsed = parse_options(std::vector<std::string>(argv + 1, argv + argc));
  if (!parsed.error.empty()) {
    std::fprintf(stderr, "tncsim: %s\nTry tncsim --help.\n", parsed.error.c_str());
    return 2;
  }
  const Options& opt = parsed.options;
  if (opt.help) {
    std::fputs(usage().c_str(), stdout);
    return 0;
  }
  if (opt.version) {
    std::printf("tncsim %s\n", TNCSIM_VERSION);
    return 0;
  }
  std::error_code ec;
  if (!std::filesystem::is_directory(opt.dir, ec)) return fail(opt.dir + " is not a directory");

  ByteLog log;
  if (!opt.log.empty() && !log.open(opt.log)) return fail(opt.log + ": " + std::strerror(errno));

  Watch watch(opt.exit_with_pid);
  if (!watch.error().empty()) return fail(watch.error());
  if (!opt.agw.empty()) return run_agw_station(opt, log, watch);

  Pty pty;
  if (auto err = open_pty(pty); !err.empty()) return fail(err);
  if (!opt.link.empty())
    if (auto err = make_link(opt.link, pty.name); !err.empty()) return fail(err);

  const Nanos t0 = monotonic();
  Nanos now = 0;
  log.header("tncsim started " + wall_clock() + " on " + pty.name + ", radio " +
             (opt.baud ? std::to_string(opt.baud) + " bit/s" : std::string("unlimited")) +
             (opt.line ? ", serial line " + std::to_string(opt.line) + " bit/s" : std::string()) +
             ", station " + opt.call + ", folder " + opt.dir);

  SimConfig cfg;
  cfg.baud = opt.baud;
  cfg.buffer = static_cast<size_t>(opt.buffer);
  cfg.station_call = opt.call;
  cfg.mycall = opt.mycall;
  cfg.dir = opt.dir;
  cfg.connected = opt.connected;
  Sim sim(cfg, [&](Sim::Stream s, std::string_view bytes) {
    if (s == Sim::Stream::Note)
      log.note(now, bytes);
    else
      log.bytes(now, s == Sim::Stream::TncToStation ? "T>S" : "S>T", bytes);
  });

  std::printf("%s\n", pty.name.c_str());
  std::fflush(stdout);

  ByteQueue out;
  std::vector<char> buf(size_t{16} << 10);
  Pacer line(opt.line);
  // Takes what the computer wrote, n bytes at most.
  auto read_host = [&](size_t n) {
    const ssize_t got = ::read(pty.master, buf.data(), std::min(n, buf.size()));
    if (got <= 0) return;
    now = monotonic() - t0;
    const std::string_view bytes(buf.data(), static_cast<size_t>(got));
    log.bytes(now, "K>T", bytes);
    sim.from_host(bytes, now);
  };
  for (;;) {
    now = monotonic() - t0;
    sim.advance(now);
    log.flush(now);
    if (std::string o = sim.take_to_host(); !o.empty()) {
      log.bytes(now, "T>K", o);
      out.push(o);
    }
    while (!out.empty()) {
      const auto v = out.view();
      const ssize_t n = ::write(pty.master, v.data(), v.size());
      if (n > 0)
        out.take(static_cast<size_t>(n));
      else if (n < 0 && errno == EINTR)
        continue;
      else
        break;  // EAGAIN: the computer is not reading; wait for room
    }

    bool watch_input = sim.wants_host_input();
    std::optional<Nanos> line_due;
    if (opt.line > 0 && watch_input) {
      int waiting = 0;
      if (::ioctl(pty.master, FIONREAD, &waiting) != 0) waiting = 0;
      const size_t queued = static_cast<size_t>(std::max(waiting, 0));
      if (const size_t n = line.allow(now, queued)) {
        read_host(n);
        continue;  // an XOFF it brought goes out at once
      }
      line_due = line.next(queued);
      watch_input = queued == 0;
    }

    short events = 0;
    if (watch_input) events |= POLLIN;
    if (!out.empty()) events |= POLLOUT;
    std::optional<Nanos> deadline = sim.next_deadline();
    if (line_due && (!deadline || *line_due < *deadline)) deadline = line_due;
    if (const auto d = log.next_deadline(); d && (!deadline || *d < *deadline)) deadline = d;
    const short revents =
        watch.wait(pty.master, events, deadline ? std::optional<Nanos>(t0 + *deadline) : std::nullopt);
    if (!watch.ending().empty()) break;
    if (revents & POLLIN) {
      if (opt.line == 0) read_host(buf.size());  // else the line's clock reads it
    } else if (revents & (POLLHUP | POLLERR)) {
      // Not expected while the slave is held open; do not spin on it.
      timespec pause{0, 100 * kMilli};
      ::nanosleep(&pause, nullptr);
    }
  }

  log.note(monotonic() - t0, watch.ending());
  if (!opt.link.empty()) remove_link(opt.link, pty.name);
  return watch.failed() ? fail(watch.ending()) : 0;
}
