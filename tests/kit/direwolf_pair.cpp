// SPDX-License-Identifier: GPL-3.0-or-later
// direwolf-pair: two Dire Wolf instances on one machine with no sound card,
// joined by their audio, for the tests and the demo.
//
// Principles of operation. Each instance reads its receive audio from
// standard input ("ADEVICE stdin OUT") and writes its transmit audio to OUT,
// an ALSA PCM of type file over the null device, which writes the raw
// samples (S16LE, mono) into a named pipe of this folder. This program holds
// the read end of both pipes and the write end of both standard inputs, and
// plays each instance's transmit audio into the other's receive audio in
// real time, one piece of 10 ms at a time:
//
//   A --audio-a.pipe--> relay --stdin--> B      B --audio-b.pipe--> relay --stdin--> A
//
// Real time matters twice. The null device takes samples as fast as they
// come, so the pipes are kept small and read only as fast as they are
// played: Dire Wolf's writes then block as on a sound card, and its
// transmitter is busy for as long as the frame takes on the air (else its
// link timers would run out while the frame is still playing). And a
// receiver hears silence whenever the other side is quiet: without the
// padding the other side's audio would stop, the channel would look busy
// and its retries would never go out.
//
// The folder gets asound.conf (the two PCMs, through ALSA_CONFIG_PATH), a.conf
// and b.conf (direwolf.conf of each), the pipes, and a.log and b.log (each
// instance's output). Each instance listens for AGW clients on its own port:
// given, or a free one picked here (and another if Dire Wolf cannot bind it).
// When both listen, one line each goes to standard output:
//
//   A 40123 1234        (instance, AGW port, process id)
//   B 40125 1235
//
// It ends on SIGTERM, SIGINT or SIGHUP, or when the process named by
// --exit-with-pid ends: it closes each instance's standard input, which
// ends Dire Wolf ("End of file on stdin"), and waits for both. An instance
// that ends meanwhile (stopped by a test) is noted in its log; the other
// goes on.
//
// One ppoll() waits for the instances' output, the watched process and the
// next 10 ms piece; nothing spins.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace {

using Nanos = int64_t;
constexpr Nanos kMilli = 1'000'000;
constexpr Nanos kSecond = 1'000'000'000;
constexpr Nanos kPiece = 10 * kMilli;
// A relay that fell further behind than this (the machine was stalled) starts
// afresh from now instead of playing the lost time at once.
constexpr Nanos kMaxLag = 500 * kMilli;
constexpr Nanos kReadyWait = 30 * kSecond;
constexpr Nanos kEndWait = 5 * kSecond;
// The smallest pipe Linux makes: one page, about 40 ms of audio.
constexpr int kPipeSize = 4096;
// Receive audio waiting for an instance that does not read it (stopped):
// beyond this much the oldest goes.
constexpr size_t kMaxQueued = size_t{4} << 20;

volatile sig_atomic_t g_signal = 0;
void on_signal(int s) {
  g_signal = s;
}

Nanos monotonic() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<Nanos>(ts.tv_sec) * kSecond + ts.tv_nsec;
}

[[noreturn]] void die(const std::string& msg) {
  std::fprintf(stderr, "direwolf-pair: %s\n", msg.c_str());
  std::exit(1);
}

std::string errno_text(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

struct Options {
  std::string dir;
  std::string direwolf = "/usr/bin/direwolf";
  int modem = 9600;
  std::array<int, 2> ports{0, 0};
  long exit_with_pid = 0;
};

std::string usage() {
  return "Usage: direwolf-pair --dir DIR [options]\n"
         "Two Dire Wolf instances joined by their audio, each serving AGW on 127.0.0.1.\n"
         "\n"
         "  --dir DIR            folder for the configuration, the audio pipes and the logs\n"
         "  --agw-a PORT         AGW port of instance A (default: a free one)\n"
         "  --agw-b PORT         AGW port of instance B (default: a free one)\n"
         "  --modem N            1200 (AFSK) or 9600 (G3RUH) bit/s (default 9600)\n"
         "  --direwolf PATH      the program (default /usr/bin/direwolf)\n"
         "  --exit-with-pid PID  end when process PID ends\n"
         "\n"
         "When both listen it prints one line each: the instance (A, B), its AGW port\n"
         "and its process id. It ends on SIGTERM, SIGINT or SIGHUP.\n";
}

Options parse(int argc, char** argv) {
  Options o;
  auto number = [](const std::string& name, const char* v, long lo, long hi) {
    char* end = nullptr;
    errno = 0;
    const long n = std::strtol(v, &end, 10);
    if (errno != 0 || *end != '\0' || n < lo || n > hi)
      die(name + ": not a number from " + std::to_string(lo) + " to " + std::to_string(hi));
    return n;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help") {
      std::fputs(usage().c_str(), stdout);
      std::exit(0);
    }
    if (i + 1 >= argc) die(a == "--dir" || a.rfind("--", 0) == 0 ? a + " needs a value" : "unexpected " + a);
    const char* v = argv[++i];
    if (a == "--dir") {
      o.dir = v;
    } else if (a == "--direwolf") {
      o.direwolf = v;
    } else if (a == "--agw-a" || a == "--agw-b") {
      o.ports[a == "--agw-a" ? 0 : 1] = static_cast<int>(number(a, v, 1, 65535));
    } else if (a == "--modem") {
      o.modem = static_cast<int>(number(a, v, 1200, 9600));
      if (o.modem != 1200 && o.modem != 9600) die("--modem: 1200 or 9600");
    } else if (a == "--exit-with-pid") {
      o.exit_with_pid = number(a, v, 1, 0x7FFFFFFF);
    } else {
      die("unknown option " + a + "\n" + usage());
    }
  }
  if (o.dir.empty()) die("--dir is needed\n" + usage());
  return o;
}

// A TCP port free now. Dire Wolf takes AGW ports up to 49151 only, so not
// the kernel's pick for port 0 (from the dynamic range above 32767): a random
// one below that range, tried with a bind on every address, as Dire Wolf's.
int free_port() {
  static unsigned seed = static_cast<unsigned>(::getpid()) * 2654435761u ^ static_cast<unsigned>(monotonic());
  for (int attempt = 0; attempt < 200; ++attempt) {
    seed = seed * 1103515245u + 12345u;
    const int port = 20000 + static_cast<int>((seed >> 8) % 12000);
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) die(errno_text("socket"));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    if (ok) return port;
  }
  die("no free TCP port from 20000 to 31999");
}

void set_flags(int fd, int add) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | add);
}

// Writes as much as the descriptor takes now.
size_t write_some(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // full (EAGAIN) or gone (EPIPE): what is left waits or is dropped by the caller
    }
  }
  return done;
}

struct Instance {
  char name = 'A';
  std::filesystem::path conf, log_path, pipe_path;
  int port = 0;
  bool picked = false;  // the port was picked here, so another may be tried
  pid_t pid = -1;
  int audio_in = -1;  // read end of its transmit-audio pipe
  int stdin_w = -1;   // its receive audio
  int out_r = -1;     // its standard output and error
  std::FILE* log = nullptr;
  std::string out_line;  // an unfinished line of its output
  bool ready = false;
  bool bind_failed = false;
  bool ended = false;
  std::string heard;   // transmit audio read, not yet played
  std::string queued;  // receive audio played, not yet taken by it

  void note(const std::string& text) {
    if (log) std::fprintf(log, "direwolf-pair: %s\n", text.c_str());
    if (log) std::fflush(log);
  }
};

void write_files(const Options& o, std::array<Instance, 2>& inst) {
  const std::filesystem::path dir = std::filesystem::absolute(o.dir);
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  std::ofstream asound(dir / "asound.conf");
  for (auto& in : inst) {
    const std::string lower(1, static_cast<char>(in.name - 'A' + 'a'));
    in.conf = dir / (lower + ".conf");
    in.log_path = dir / (lower + ".log");
    in.pipe_path = dir / ("audio-" + lower + ".pipe");
    asound << "pcm.kestav_tx_" << lower << " {\n"
           << "  type file\n"
           << "  slave { pcm { type null } }\n"
           << "  file \"" << in.pipe_path.string() << "\"\n"
           << "  format \"raw\"\n"
           << "}\n";
    std::ofstream conf(in.conf);
    // FULLDUP: each side may send while it hears the other, so a frame never
    // waits for a clear channel. TXDELAY 10 (100 ms of flags) is plenty for a
    // receiver that is never out of lock; the AGW port is filled in at start.
    conf << "ADEVICE stdin kestav_tx_" << lower << "\n"
         << "ACHANNELS 1\n"
         << "ARATE " << (o.modem == 9600 ? 48000 : 44100) << "\n"
         << "CHANNEL 0\n"
         << "MODEM " << o.modem << "\n"
         << "FULLDUP ON\n"
         << "TXDELAY 10\n"
         << "TXTAIL 2\n"
         << "KISSPORT 0\n";
    if (!conf) die("cannot write " + in.conf.string());
  }
  if (!asound) die("cannot write the ALSA configuration in " + dir.string());
}

void open_pipe(Instance& in) {
  std::error_code ec;
  std::filesystem::remove(in.pipe_path, ec);
  if (::mkfifo(in.pipe_path.c_str(), 0600) != 0) die(errno_text("mkfifo " + in.pipe_path.string()));
  // Opened first, without waiting, so that Dire Wolf's open for writing
  // finds a reader and does not block.
  in.audio_in = ::open(in.pipe_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (in.audio_in < 0) die(errno_text("open " + in.pipe_path.string()));
  ::fcntl(in.audio_in, F_SETPIPE_SZ, kPipeSize);
}

void start(const Options& o, Instance& in, const std::string& alsa_conf) {
  if (in.port == 0 || in.picked) {
    in.port = free_port();
    in.picked = true;
  }
  {
    std::ofstream conf(in.conf, std::ios::app);
    conf << "AGWPORT " << in.port << "\n";
  }
  int in_pipe[2], out_pipe[2];
  if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0) die(errno_text("pipe"));
  if (!in.log) in.log = std::fopen(in.log_path.c_str(), "w");
  if (!in.log) die(errno_text(in.log_path.string()));

  // Everything the child needs is made before fork().
  std::vector<std::string> env_store;
  for (char** e = environ; *e; ++e)
    if (std::string_view(*e).rfind("ALSA_CONFIG_PATH=", 0) != 0) env_store.emplace_back(*e);
  env_store.push_back("ALSA_CONFIG_PATH=" + alsa_conf);
  std::vector<char*> envp;
  for (auto& s : env_store) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_store = {o.direwolf, "-c", in.conf.string(), "-t", "0"};
  std::vector<char*> argv;
  for (auto& s : argv_store) argv.push_back(s.data());
  argv.push_back(nullptr);

  in.pid = ::fork();
  if (in.pid < 0) die(errno_text("fork"));
  if (in.pid == 0) {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int s : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) ::signal(s, SIG_DFL);
    ::dup2(in_pipe[0], STDIN_FILENO);
    ::dup2(out_pipe[1], STDOUT_FILENO);
    ::dup2(out_pipe[1], STDERR_FILENO);
    ::execve(argv[0], argv.data(), envp.data());
    const char msg[] = "direwolf-pair: cannot run direwolf\n";
    (void)!::write(STDERR_FILENO, msg, sizeof msg - 1);
    ::_exit(127);
  }
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  in.stdin_w = in_pipe[1];
  in.out_r = out_pipe[0];
  set_flags(in.stdin_w, O_NONBLOCK);
  set_flags(in.out_r, O_NONBLOCK);
  in.ready = in.bind_failed = in.ended = false;
  in.out_line.clear();
  in.queued.clear();
}

// Lines of the instance's output go to its log; two of them tell how its
// AGW server fared.
void take_output(Instance& in) {
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(in.out_r, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) {
        ::close(in.out_r);
        in.out_r = -1;
      }
      std::fflush(in.log);
      return;
    }
    std::fwrite(buf, 1, static_cast<size_t>(n), in.log);
    in.out_line.append(buf, static_cast<size_t>(n));
    size_t nl;
    while ((nl = in.out_line.find('\n')) != std::string::npos) {
      const std::string line = in.out_line.substr(0, nl);
      in.out_line.erase(0, nl + 1);
      if (line.find("Ready to accept AGW client application") != std::string::npos &&
          line.find("on port " + std::to_string(in.port)) != std::string::npos)
        in.ready = true;
      if (line.find("Bind failed") != std::string::npos) in.bind_failed = true;
    }
    if (in.out_line.size() > 4096) in.out_line.clear();
  }
}

void reap(Instance& in) {
  if (in.pid <= 0 || in.ended) return;
  int st = 0;
  const pid_t r = ::waitpid(in.pid, &st, WNOHANG);
  if (r != in.pid) return;
  in.ended = true;
  if (in.out_r >= 0) take_output(in);
  in.note(WIFSIGNALED(st) ? "direwolf ended by signal " + std::to_string(WTERMSIG(st))
                          : "direwolf ended with status " + std::to_string(WEXITSTATUS(st)));
  if (in.stdin_w >= 0) ::close(in.stdin_w);
  in.stdin_w = -1;
}

// One piece of the instance's transmit audio (silence where it has none)
// into the other's receive audio.
void relay_piece(Instance& from, Instance& to, size_t piece) {
  if (from.audio_in >= 0 && from.heard.size() < 2 * piece) {
    char buf[16384];
    for (;;) {
      const ssize_t n = ::read(from.audio_in, buf, sizeof buf);
      if (n > 0) {
        from.heard.append(buf, static_cast<size_t>(n));
        if (from.heard.size() >= 2 * piece) break;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      break;  // empty for now (EAGAIN), or no writer at the moment (0)
    }
  }
  // Whole samples only, so that the padding never shifts the byte order.
  const size_t take = std::min(from.heard.size(), piece) & ~size_t{1};
  std::string out = from.heard.substr(0, take);
  from.heard.erase(0, take);
  out.resize(piece, '\0');
  if (to.stdin_w < 0) return;
  to.queued += out;
  if (to.queued.size() > kMaxQueued) to.queued.erase(0, (to.queued.size() - kMaxQueued) & ~size_t{1});
  to.queued.erase(0, write_some(to.stdin_w, to.queued));
}

void stop_all(std::array<Instance, 2>& inst) {
  for (auto& in : inst)
    if (in.stdin_w >= 0) {
      ::close(in.stdin_w);
      in.stdin_w = -1;
    }
  const Nanos deadline = monotonic() + kEndWait;
  for (auto& in : inst) {
    while (!in.ended && in.pid > 0 && monotonic() < deadline) {
      reap(in);
      if (!in.ended) ::poll(nullptr, 0, 10);
    }
    if (!in.ended && in.pid > 0) {
      ::kill(in.pid, SIGKILL);
      ::waitpid(in.pid, nullptr, 0);
      in.ended = true;
    }
    std::error_code ec;
    std::filesystem::remove(in.pipe_path, ec);
    if (in.log) std::fclose(in.log);
    in.log = nullptr;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const Options opt = parse(argc, argv);
  if (::access(opt.direwolf.c_str(), X_OK) != 0)
    die(opt.direwolf + " is missing: scripts/deps installs the direwolf package");

  std::array<Instance, 2> inst;
  inst[0].name = 'A';
  inst[1].name = 'B';
  for (int i = 0; i < 2; ++i) inst[i].port = opt.ports[i];
  write_files(opt, inst);
  const std::string alsa_conf = (std::filesystem::absolute(opt.dir) / "asound.conf").string();

  int pidfd = -1;
  if (opt.exit_with_pid > 0) {
    pidfd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(opt.exit_with_pid), 0));
    if (pidfd < 0) die(errno_text("pidfd_open " + std::to_string(opt.exit_with_pid)));
  }

  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  for (int s : {SIGTERM, SIGHUP, SIGINT}) ::sigaction(s, &sa, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  sigset_t block, wait_mask;
  sigemptyset(&block);
  for (int s : {SIGTERM, SIGHUP, SIGINT}) sigaddset(&block, s);
  ::sigprocmask(SIG_BLOCK, &block, &wait_mask);
  for (int s : {SIGTERM, SIGHUP, SIGINT}) sigdelset(&wait_mask, s);

  // The base configuration without the AGWPORT line, for a start again.
  std::array<std::string, 2> base_conf;
  for (int i = 0; i < 2; ++i) {
    std::ifstream f(inst[i].conf);
    base_conf[i].assign(std::istreambuf_iterator<char>(f), {});
  }
  for (int i = 0; i < 2; ++i) {
    open_pipe(inst[i]);
    start(opt, inst[i], alsa_conf);
  }

  // Samples of 16 bits, one channel, at the configured rate: one piece each 10 ms.
  const size_t piece = (opt.modem == 9600 ? 48000 : 44100) * 2 / 100;
  const Nanos ready_by = monotonic() + kReadyWait;
  bool announced = false;
  int tries = 0;
  Nanos due = monotonic();
  while (g_signal == 0) {
    const Nanos now = monotonic();
    if (now - due > kMaxLag) due = now;
    while (due <= now) {
      relay_piece(inst[0], inst[1], piece);
      relay_piece(inst[1], inst[0], piece);
      due += kPiece;
    }
    for (int i = 0; i < 2; ++i) {
      Instance& in = inst[i];
      reap(in);
      if (in.bind_failed && !in.ready) {
        // Someone took the port between our pick and Dire Wolf's bind.
        if (!in.picked || ++tries > 5) {
          stop_all(inst);
          die("direwolf " + std::string(1, in.name) + " cannot listen on port " + std::to_string(in.port) +
              ": see " + in.log_path.string());
        }
        in.note("port " + std::to_string(in.port) + " taken; trying another");
        ::close(in.stdin_w);
        in.stdin_w = -1;
        ::waitpid(in.pid, nullptr, 0);
        if (in.out_r >= 0) ::close(in.out_r);
        std::ofstream(in.conf) << base_conf[i];
        start(opt, in, alsa_conf);
      }
    }
    if (!announced) {
      if (inst[0].ready && inst[1].ready) {
        for (const auto& in : inst) std::printf("%c %d %d\n", in.name, in.port, static_cast<int>(in.pid));
        std::fflush(stdout);
        announced = true;
      } else if (now > ready_by || inst[0].ended || inst[1].ended) {
        stop_all(inst);
        die("direwolf did not start: see " + inst[0].log_path.string() + " and " + inst[1].log_path.string());
      }
    }
    if (inst[0].ended && inst[1].ended) break;

    std::vector<pollfd> fds;
    for (const auto& in : inst)
      if (in.out_r >= 0) fds.push_back({in.out_r, POLLIN, 0});
    if (pidfd >= 0) fds.push_back({pidfd, POLLIN, 0});
    const Nanos left = std::max<Nanos>(0, due - monotonic());
    timespec ts{static_cast<time_t>(left / kSecond), static_cast<long>(left % kSecond)};
    const int r = ::ppoll(fds.data(), fds.size(), &ts, &wait_mask);
    if (r < 0 && errno != EINTR) die(errno_text("ppoll"));
    if (r <= 0) continue;
    for (auto& in : inst)
      if (in.out_r >= 0) take_output(in);
    if (pidfd >= 0 && (fds.back().revents & (POLLIN | POLLHUP | POLLERR))) break;
  }
  stop_all(inst);
  return 0;
}
