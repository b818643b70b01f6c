// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/posix_platform.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "platform/kerror.h"
#include "platform/posix_clock.h"
#include "platform/posix_net_serial.h"
#include "platform/posix_port_identity.h"
#include "platform/posix_wake.h"

namespace kestav {
namespace {

volatile sig_atomic_t g_signal = 0;

extern "C" void on_signal(int sig) {
  if (g_signal == 0) g_signal = sig;
  wake_from_signal();
}

void install(int sig, void (*handler)(int), struct sigaction* old) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigfillset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: poll() and waitpid() return on a signal
  ::sigaction(sig, &sa, old);
}

// Ignores SIGINT and SIGQUIT for the life of a child, as system() does: a
// CTRL-C at the shell's prompt is the shell's business.
class IgnoreInterrupts {
 public:
  IgnoreInterrupts() {
    install(SIGINT, SIG_IGN, &old_int_);
    install(SIGQUIT, SIG_IGN, &old_quit_);
  }
  ~IgnoreInterrupts() {
    ::sigaction(SIGINT, &old_int_, nullptr);
    ::sigaction(SIGQUIT, &old_quit_, nullptr);
  }
  IgnoreInterrupts(const IgnoreInterrupts&) = delete;
  IgnoreInterrupts& operator=(const IgnoreInterrupts&) = delete;

 private:
  struct sigaction old_int_ {
  }, old_quit_{};
};

}  // namespace

// ---------------------------------------------------------------- clock

Nanos PosixClock::monotonic() {
  return monotonic_now();
}

LocalTime PosixClock::local_now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  const time_t secs = ts.tv_sec;
  tm t{};
  localtime_r(&secs, &t);
  LocalTime out;
  out.year = t.tm_year + 1900;
  out.month = t.tm_mon + 1;
  out.day = t.tm_mday;
  out.hour = t.tm_hour;
  out.minute = t.tm_min;
  out.second = std::min(t.tm_sec, 59);  // a leap second reads as :59
  out.nanos = ts.tv_nsec;
  return out;
}

// ---------------------------------------------------------------- platform

PosixPlatform::PosixPlatform(Console& console, PosixSerialOptions serial)
    : console_(console), serial_options_(std::move(serial)) {
  int p[2];
  if (::pipe2(p, O_NONBLOCK | O_CLOEXEC) != 0) throw os_error("cannot make the signal pipe", errno);
  wake_read_ = p[0];
  wake_write_ = p[1];
  g_signal = 0;
  set_wake_fd(wake_write_);
  install(SIGTERM, on_signal, &old_term_);
  install(SIGHUP, on_signal, &old_hup_);
  install(SIGINT, on_signal, &old_int_);
  install(SIGPIPE, SIG_IGN, &old_pipe_);
}

PosixPlatform::~PosixPlatform() {
  ::sigaction(SIGTERM, &old_term_, nullptr);
  ::sigaction(SIGHUP, &old_hup_, nullptr);
  ::sigaction(SIGINT, &old_int_, nullptr);
  ::sigaction(SIGPIPE, &old_pipe_, nullptr);
  set_wake_fd(-1);
  ::close(wake_read_);
  ::close(wake_write_);
}

std::unique_ptr<SerialDevice> PosixPlatform::open_serial(const SerialSettings& s) {
  const bool given = !serial_options_.device.empty();
  const std::string name = given ? serial_options_.device : serial_device_path(s.port);
  if (is_network_port(name)) {
    auto net = std::make_unique<NetSerial>(
        name, s,
        NetSerialOptions{serial_options_.connect_timeout_ms, serial_options_.close_timeout_ms,
                         given ? PortSource::Given : port_source(s.port)});
    net_probe_ = std::make_unique<NetProbe>(name, net->peer());
    const auto kind = port_kinds_.find(net->address().protocol);
    if (kind == port_kinds_.end()) {
      if (net->address().protocol == NetProtocol::Agw)
        throw KError(err::kDeviceUnavailable, "cannot open " + net->described(),
                     "this program has no agw: ports", "");
      return net;
    }
    const int fd = net->fd();
    PortOpening opening{s,
                        net->described(),
                        net->address(),
                        clock_,
                        [fd](Nanos deadline) { return await_input(fd, deadline); },
                        serial_options_.connect_timeout_ms};
    return kind->second(std::move(net), opening);
  }
  auto port = std::make_unique<PosixSerial>(s, serial_options_);
  opened_device_ = name;
  opened_identity_ = port->identity();
  return port;
}

std::string PosixPlatform::device_name(const SerialSettings& s) const {
  return serial_options_.device.empty() ? serial_device_path(s.port) : serial_options_.device;
}

PortIdentity PosixPlatform::identity_of(const std::string& device) const {
  return device == opened_device_ ? opened_identity_ : identify_port(device, serial_options_.sysfs_root);
}

bool PosixPlatform::serial_watchable(const SerialSettings& s) {
  const std::string name = device_name(s);
  return is_network_port(name) || can_come_back(identity_of(name));
}

void PosixPlatform::add_port_kind(NetProtocol protocol, PortWrapper wrapper) {
  port_kinds_[protocol] = std::move(wrapper);
}

int PosixPlatform::pending_signal() {
  return g_signal;
}

void PosixPlatform::run_shell(const std::string& command) {
  // Everything the child needs is built before fork(): after it the child
  // only resets signals and execs.
  std::string program = "/bin/sh";
  std::vector<char*> argv;
  std::string dash_c = "-c";
  std::string cmd = command;
  if (command.empty()) {
    if (const char* sh = std::getenv("SHELL"); sh && *sh) program = sh;
    argv = {program.data(), nullptr};
  } else {
    argv = {program.data(), dash_c.data(), cmd.data(), nullptr};
  }

  IgnoreInterrupts guard;
  const pid_t pid = ::fork();
  if (pid < 0) throw os_error(err::kCannotStart, "cannot start " + program, errno);
  if (pid == 0) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (const int sig : {SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGHUP}) ::sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

bool PosixPlatform::serial_present(const SerialSettings& s) {
  const std::string name = device_name(s);
  // A network port is looked for at the address it was last open at.
  if (is_network_port(name)) return net_probe_ && net_probe_->name() == name && net_probe_->present();
  const PortIdentity was = identity_of(name);
  return can_come_back(was) && serial_device_present(name) &&
         same_port(was, identify_port(name, serial_options_.sysfs_root));
}

void PosixPlatform::wait(SerialDevice* port, std::optional<Nanos> deadline) {
  bool watch_port = false;
  bool watch_input = true;
  bool output_waits = false;
  if (port) {
    try {
      // Room the port had for output ends the wait like a byte that came:
      // the caller that waits for the port has something to look at.
      const size_t unsent = port->unsent();
      const size_t left = port->push();
      output_waits = left > 0;
      const size_t before = port->queued();
      if (port->fill() > before || left < unsent) return;
      watch_port = port->fd() >= 0;
      failed_port_ = nullptr;
      // Text is pouring in: leave the port's input alone until its hold
      // ends, and read what gathered meanwhile in one go.
      if (const std::optional<Nanos> hold = port->hold_reads_until(); hold && *hold > clock_.monotonic()) {
        watch_input = false;
        deadline = deadline ? std::min(*deadline, *hold) : *hold;
      }
      if (const std::optional<Nanos> own = port->next_deadline())
        deadline = deadline ? std::min(*deadline, *own) : *own;
    } catch (const KError&) {
      // The caller's next fill() raises the error again. Return for it once;
      // after that wait for the rest as if there were no port.
      if (failed_port_ != port) {
        failed_port_ = port;
        return;
      }
    }
  }

  std::optional<Nanos> until = deadline;
  if (const std::optional<Nanos> k = console_.key_deadline()) until = until ? std::min(*until, *k) : *k;

  pollfd fds[3];
  nfds_t n = 0;
  fds[n++] = {wake_read_, POLLIN, 0};
  if (const int in = console_.input_fd(); in >= 0) fds[n++] = {in, POLLIN, 0};
  // Room for output is watched only while some waits: an idle port is
  // always writable.
  const auto events = static_cast<short>((watch_input ? POLLIN : 0) | (output_waits ? POLLOUT : 0));
  if (watch_port && events) fds[n++] = {port->fd(), events, 0};

  timespec ts{};
  timespec* timeout = nullptr;
  if (until) {
    const Nanos left = std::max<Nanos>(0, *until - clock_.monotonic());
    ts.tv_sec = static_cast<time_t>(left / kSecond);
    ts.tv_nsec = static_cast<long>(left % kSecond);
    timeout = &ts;
  }
  // EINTR simply returns: the caller looks at pending_signal(). POLLHUP or
  // POLLERR on the port returns too, and the caller's fill() reports it.
  const int r = ::ppoll(fds, n, timeout, nullptr);
  if (r > 0 && (fds[0].revents & POLLIN)) {
    char buf[64];
    while (::read(wake_read_, buf, sizeof buf) > 0) {
    }
  }
}

}  // namespace kestav
