// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/posix_serial.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>

#include "platform/kerror.h"
#include "platform/posix_clock.h"
#include "platform/posix_port_identity.h"
#include "platform/usual_fixes.h"

namespace kestav {
namespace {

constexpr size_t kReadChunk = size_t{64} << 10;  // one fill() reads at most this much
constexpr int kLinePollMs = 10;                  // modem-line and output-queue polling

void sleep_ms(int ms) {
  timespec ts{ms / 1000, static_cast<long>(ms % 1000) * 1'000'000};
  nanosleep(&ts, nullptr);  // an early return on a signal only shortens one poll step
}

// Milliseconds until the deadline, rounded up so that a poll does not wake
// just before it.
int poll_timeout(Nanos deadline) {
  const Nanos left = deadline - monotonic_now();
  if (left <= 0) return 0;
  return static_cast<int>(std::min<Nanos>((left + 999'999) / 1'000'000, 1'000'000'000));
}

// Errors with which a driver says it has no modem-control lines: a
// pseudo-terminal answers ENOTTY, some USB adapters EINVAL, and a few
// drivers leak the kernel's internal ENOIOCTLCMD (515).
bool refused(int e) {
  return e == ENOTTY || e == EINVAL || e == ENOSYS || e == EOPNOTSUPP || e == 515;
}

int ioctl_retry(int fd, unsigned long request, int* arg) {
  int r;
  do r = ::ioctl(fd, request, arg);
  while (r < 0 && errno == EINTR);
  return r;
}

int tcsetattr_retry(int fd, const termios& t) {
  int r;
  do r = ::tcsetattr(fd, TCSANOW, &t);
  while (r < 0 && errno == EINTR);
  return r;
}

speed_t speed_code(long bps) {
  static constexpr struct {
    long bps;
    speed_t code;
  } kSpeeds[] = {{75, B75},       {110, B110},     {150, B150},     {300, B300},      {600, B600},
                 {1200, B1200},   {1800, B1800},   {2400, B2400},   {4800, B4800},    {9600, B9600},
                 {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}};
  for (const auto& s : kSpeeds)
    if (s.bps == bps) return s.code;
  throw KError(err::kBadFileName, "unsupported serial speed " + std::to_string(bps));
}

std::string lock_name(const std::string& device) {
  std::string real = device;
  if (char* r = ::realpath(device.c_str(), nullptr)) {
    real = r;
    std::free(r);
  }
  const size_t slash = real.rfind('/');
  return slash == std::string::npos ? real : real.substr(slash + 1);
}

// The pid in a lock file: ten ASCII digits and a new line, or, from older
// programs, a binary int. 0 when the file says nothing usable; -1 when it is
// empty and fresh, so its owner may still be writing it.
long lock_owner(const std::string& path) {
  int fd;
  do fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return 0;
  char buf[32];
  ssize_t n;
  do n = ::read(fd, buf, sizeof buf - 1);
  while (n < 0 && errno == EINTR);
  struct stat st {};
  const bool have_stat = ::fstat(fd, &st) == 0;
  ::close(fd);
  if (n <= 0) {
    const time_t now = ::time(nullptr);
    return have_stat && now - st.st_mtime < 5 ? -1 : 0;
  }
  buf[n] = '\0';
  if (n == sizeof(int) && !std::isdigit(static_cast<unsigned char>(buf[0])) && buf[0] != ' ') {
    int pid = 0;
    std::memcpy(&pid, buf, sizeof pid);
    return pid;
  }
  char* end = nullptr;
  const long pid = std::strtol(buf, &end, 10);
  return end == buf ? 0 : pid;
}

bool process_alive(long pid) {
  if (pid <= 0) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// Lock files this process holds. A file that names our own pid but is not
// among them was left by an earlier process that had the same pid (common in
// a container, where every run gets the same small pid) and is stale.
std::set<std::string>& held_locks() {
  static std::set<std::string> held;
  return held;
}

}  // namespace

std::string serial_device_path(int port) {
  const std::string var = "KESTAV_COM" + std::to_string(port);
  if (const char* v = std::getenv(var.c_str()); v && *v) return v;
  return "/dev/ttyS" + std::to_string(port - 1);
}

bool serial_device_present(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  int fd;
  do fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  const bool tty = ::isatty(fd) != 0;
  ::close(fd);
  return tty;
}

termios serial_termios(const termios& base, const SerialSettings& s) {
  termios t = base;
  ::cfmakeraw(&t);
  // cfmakeraw leaves these alone. XON and XOFF must reach the program, so
  // the driver may not act on them.
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK | IGNPAR | PARMRK | ISTRIP);
  if (s.parity_check) t.c_iflag |= INPCK;

  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | HUPCL | CLOCAL);
  t.c_cflag |= CREAD;
  switch (s.data_bits) {
    case 5:
      t.c_cflag |= CS5;
      break;
    case 6:
      t.c_cflag |= CS6;
      break;
    case 7:
      t.c_cflag |= CS7;
      break;
    default:
      t.c_cflag |= CS8;
      break;
  }
  switch (s.parity) {
    case 'E':
      t.c_cflag |= PARENB;
      break;
    case 'O':
      t.c_cflag |= PARENB | PARODD;
      break;
    case 'M':
      t.c_cflag |= PARENB | CMSPAR | PARODD;
      break;  // parity bit always 1
    case 'S':
      t.c_cflag |= PARENB | CMSPAR;
      break;  // parity bit always 0
    default:
      break;
  }
  if (s.stop_bits == 2) t.c_cflag |= CSTOPB;
  // Without CLOCAL the driver hangs the line up when carrier drops; only
  // wanted when the user asked for carrier to be watched.
  if (s.cd_timeout_ms == 0) t.c_cflag |= CLOCAL;

  // VMIN 1 keeps read() on the non-blocking descriptor answering EAGAIN when
  // nothing is there, so that 0 only ever means a hang-up.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;

  const speed_t sp = speed_code(s.speed);
  ::cfsetospeed(&t, sp);
  ::cfsetispeed(&t, sp);
  return t;
}

bool termios_matches(const termios& want, const termios& got, bool framing_on_wire) {
  if (::cfgetospeed(&want) != ::cfgetospeed(&got) || ::cfgetispeed(&want) != ::cfgetispeed(&got))
    return false;
  tcflag_t cmask = CSTOPB | PARODD | CMSPAR | CRTSCTS | CLOCAL | CREAD | HUPCL;
  if (framing_on_wire) cmask |= CSIZE | PARENB;
  constexpr tcflag_t imask =
      IXON | IXOFF | IXANY | INPCK | IGNPAR | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IGNBRK | BRKINT;
  constexpr tcflag_t lmask = ICANON | ECHO | ECHONL | ISIG | IEXTEN;
  return (want.c_cflag & cmask) == (got.c_cflag & cmask) && (want.c_iflag & imask) == (got.c_iflag & imask) &&
         (want.c_oflag & OPOST) == (got.c_oflag & OPOST) && (want.c_lflag & lmask) == (got.c_lflag & lmask) &&
         want.c_cc[VMIN] == got.c_cc[VMIN] && want.c_cc[VTIME] == got.c_cc[VTIME];
}

// ---------------------------------------------------------------- helpers

PosixSerial::Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);  // also drops the flock
}

void PosixSerial::Fd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

PosixSerial::TermiosRestore::~TermiosRestore() {
  if (fd_ >= 0 && saved_) tcsetattr_retry(fd_, *saved_);  // fails harmlessly on a hung-up line
}

void PosixSerial::LockFile::acquire(const std::string& dir, const std::string& device,
                                    const std::string& what) {
  if (dir.empty() || ::access(dir.c_str(), W_OK) != 0) return;
  const std::string path = dir + "/LCK.." + lock_name(device);
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd >= 0) {
      char text[16];
      const int len = std::snprintf(text, sizeof text, "%10ld\n", static_cast<long>(::getpid()));
      ssize_t w;
      do w = ::write(fd, text, static_cast<size_t>(len));
      while (w < 0 && errno == EINTR);
      ::close(fd);
      if (w != len) {
        ::unlink(path.c_str());  // a half-written lock would block others; go without
        return;
      }
      path_ = path;
      held_locks().insert(path_);
      return;
    }
    if (errno == EINTR) continue;
    if (errno != EEXIST) return;  // the directory will not take it; the flock still guards
    const long owner = lock_owner(path);
    const bool ours = owner == ::getpid();
    if (owner < 0 || (ours && held_locks().count(path) != 0) || (!ours && process_alive(owner))) {
      const pid_t pid = static_cast<pid_t>(owner);
      throw KError(err::kFileAlreadyOpen, what, port_locked_reason(pid, process_name(pid), path),
                   port_locked_fix());
    }
    // Stale: its owner is gone.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return;
  }
}

PosixSerial::LockFile::~LockFile() {
  if (path_.empty()) return;
  held_locks().erase(path_);
  if (lock_owner(path_) == ::getpid()) ::unlink(path_.c_str());
}

// ---------------------------------------------------------------- open

PosixSerial::PosixSerial(const SerialSettings& s, const PosixSerialOptions& o)
    : path_(o.device.empty() ? serial_device_path(s.port) : o.device),
      port_(s.port),
      source_(o.device.empty() ? port_source(s.port) : PortSource::Given),
      name_(port_description(s.port, path_, source_)),
      close_timeout_ms_(o.close_timeout_ms) {
  speed_code(s.speed);  // a bad speed fails before the port is touched

  // The lock file comes first: opening a tty raises DTR and RTS, which must
  // not happen to a port another program is using.
  lock_.acquire(o.lock_dir, path_, "cannot open " + name_);

  int fd;
  do fd = ::open(path_.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) open_failed(errno);
  fd_.reset(fd);
  if (!::isatty(fd)) unavailable("it is not a terminal (tty) device", port_missing_fix(port_, source_));
  identity_ = identify_port(path_, o.sysfs_root);

  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK)
      throw KError(err::kFileAlreadyOpen, "cannot open " + name_, "locked by another program (flock)",
                   port_in_use_fix(path_));
    // A file system without flock: the lock file alone has to do.
  }

  termios saved{};
  if (::tcgetattr(fd, &saved) != 0) open_failed(errno);
  restore_.arm(fd, saved);

  const termios want = serial_termios(saved, s);
  if (tcsetattr_retry(fd, want) != 0) open_failed(errno);

  int bits = 0;
  if (ioctl_retry(fd, TIOCMGET, &bits) != 0) {
    if (!refused(errno)) open_failed(errno);
    modem_lines_ = false;
  }

  // tcsetattr succeeds when any part of the change was made.
  termios got{};
  if (::tcgetattr(fd, &got) != 0) open_failed(errno);
  if (!termios_matches(want, got, modem_lines_))
    unavailable("the driver did not take the line settings",
                "Choose a speed, parity, data bits and stop bits in KESTAV.INI that the adapter supports");

  set_modem_lines(s.raise_rts);
  wait_modem_lines(s);
}

// The error a failed open(), or a failed call while setting the port up,
// means for the program.
void PosixSerial::open_failed(int e) const {
  const std::string what = "cannot open " + name_;
  switch (e) {
    case ENOENT:
    case ENOTDIR:
    case ENODEV:
    case ENXIO:
    case EISDIR:
    case ENOTTY:
    // A serial port whose UART is not there (type "unknown") opens with EIO
    // on some kernels and fails every setting on others.
    case EIO:
      throw os_error(err::kDeviceUnavailable, what, e, port_missing_fix(port_, source_));
    case EBUSY:
      throw os_error(err::kFileAlreadyOpen, what, e, port_in_use_fix(path_));  // TIOCEXCL by its owner
    case EACCES:
    case EPERM:
      throw os_error(what, e, port_access_fix(path_, device_access(path_)));
    default:
      throw os_error(what, e);
  }
}

void PosixSerial::unavailable(const std::string& why, const std::string& fix) const {
  throw KError(err::kDeviceUnavailable, "cannot open " + name_, why, fix);
}

void PosixSerial::set_modem_lines(bool raise_rts) {
  int dtr = TIOCM_DTR;
  if (ioctl_retry(fd_.get(), TIOCMBIS, &dtr) != 0 && !refused(errno)) open_failed(errno);
  int rts = TIOCM_RTS;
  if (ioctl_retry(fd_.get(), raise_rts ? TIOCMBIS : TIOCMBIC, &rts) != 0 && !refused(errno))
    open_failed(errno);
}

void PosixSerial::wait_modem_lines(const SerialSettings& s) {
  struct Line {
    int bit;
    int timeout_ms;
    const char* name;
  };
  // Without RTS raised the device has no reason to answer with CTS.
  const Line lines[] = {{TIOCM_CTS, s.raise_rts ? s.cts_timeout_ms : 0, "CTS"},
                        {TIOCM_DSR, s.dsr_timeout_ms, "DSR"},
                        {TIOCM_CAR, s.cd_timeout_ms, "CD"}};
  const Nanos start = monotonic_now();
  for (;;) {
    int bits = 0;
    if (ioctl_retry(fd_.get(), TIOCMGET, &bits) != 0) {
      if (refused(errno)) return;  // no modem lines (a pseudo-terminal): count them as present
      open_failed(errno);
    }
    bool missing = false;
    for (const Line& l : lines) {
      if (l.timeout_ms <= 0 || (bits & l.bit)) continue;
      if (monotonic_now() - start >= static_cast<Nanos>(l.timeout_ms) * 1'000'000)
        throw KError(err::kDeviceTimeout, "cannot open " + name_,
                     std::string(l.name) + " stayed low for " + std::to_string(l.timeout_ms) + " ms",
                     "Check that the TNC is switched on and its cable is plugged in");
      missing = true;
    }
    if (!missing) return;
    sleep_ms(kLinePollMs);
  }
}

// ---------------------------------------------------------------- close

PosixSerial::~PosixSerial() {
  if (dead_ || fd_.get() < 0) return;
  // Best effort within a bound: a port that takes nothing (a peer that
  // never reads, a line held off) must not keep the program from ending.
  try {
    const Nanos deadline = monotonic_now() + static_cast<Nanos>(close_timeout_ms_) * 1'000'000;
    if (!drain(deadline)) return;
    // Let the driver send what it holds before the original settings (maybe
    // another speed) come back. tcdrain() could wait for ever; poll the
    // output queue instead.
    while (monotonic_now() < deadline) {
      int outq = 0;
      if (ioctl_retry(fd_.get(), TIOCOUTQ, &outq) != 0 || outq <= 0) break;
      sleep_ms(kLinePollMs);
    }
  } catch (...) {
  }
}

// ---------------------------------------------------------------- I/O

// Every use after the first failure reports the first failure's reason.
void PosixSerial::fail(int e) {
  if (!dead_) dead_reason_ = e == 0 ? "the device hung up" : std::strerror(e);
  dead_ = true;
  throw KError(err::kDeviceIoError, "lost " + name_, dead_reason_, port_gone_fix(identity_, path_, port_));
}

// One read, straight into the receive queue: a tty driver hands over at
// most its line discipline's buffer (4 KiB) at a time and refills it from
// its own buffers only after that read. A second read at once would mostly
// wait in the kernel for that refill; the next fill(), after the caller has
// dealt with these bytes, finds it done.
size_t PosixSerial::fill() {
  if (dead_) fail(EIO);
  for (;;) {
    std::span<uint8_t> room = rx_.space(kReadChunk);
    // A full queue still drains the driver: what it read is an overrun.
    uint8_t overflow[256];
    const bool full = room.empty();
    if (full) room = overflow;
    const ssize_t n = ::read(fd_.get(), room.data(), room.size());
    if (n > 0) {
      if (full)
        rx_.dropped(static_cast<size_t>(n));
      else
        rx_.commit(static_cast<size_t>(n));
      break;
    }
    if (n == 0) fail(0);  // VMIN is 1: end of file is a hang-up
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) break;
    fail(errno);
  }
  return queued();
}

size_t PosixSerial::read(uint8_t* buf, size_t n) {
  return rx_.read(buf, n);
}

void PosixSerial::write(const uint8_t* data, size_t n) {
  if (dead_) fail(EIO);
  if (n == 0) return;
  if (tx_head_ >= kWriteBuffer) {  // the part already sent goes before it costs much memory
    tx_.erase(tx_.begin(), tx_.begin() + static_cast<std::ptrdiff_t>(tx_head_));
    tx_head_ = 0;
  }
  tx_.insert(tx_.end(), data, data + n);
  if (unsent() > kWriteBuffer) push();
}

size_t PosixSerial::push() {
  if (dead_) fail(EIO);
  const int fd = fd_.get();
  while (tx_head_ < tx_.size()) {
    const ssize_t n = ::write(fd, tx_.data() + tx_head_, tx_.size() - tx_head_);
    if (n > 0) {
      tx_head_ += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    fail(n == 0 ? EIO : errno);
  }
  if (tx_head_ == tx_.size()) {
    tx_.clear();
    tx_head_ = 0;
  }
  return unsent();
}

std::optional<size_t> PosixSerial::driver_queued() const {
  if (dead_) return std::nullopt;
  int queued = 0;
  if (::ioctl(fd_.get(), TIOCOUTQ, &queued) != 0) return std::nullopt;
  return static_cast<size_t>(std::max(queued, 0));
}

void PosixSerial::discard_output() {
  tx_.clear();
  tx_head_ = 0;
  if (!dead_) ::tcflush(fd_.get(), TCOFLUSH);  // a hung-up line has nothing to drop
}

bool PosixSerial::drain(Nanos deadline) {
  while (push() > 0) {
    const int timeout = poll_timeout(deadline);
    if (timeout == 0) return false;
    pollfd p{fd_.get(), POLLOUT, 0};
    const int r = ::poll(&p, 1, timeout);
    if (r < 0 && errno != EINTR) fail(errno);
    // A hung-up line also reports POLLOUT; the next write() says EIO.
    if (r > 0 && !(p.revents & POLLOUT) && (p.revents & (POLLERR | POLLHUP | POLLNVAL))) fail(EIO);
  }
  return true;
}

}  // namespace kestav
