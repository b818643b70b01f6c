#include "e2e/vterm_harness.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vterm.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "platform/cp437.h"

extern char** environ;

namespace kestav::e2e {
namespace {

using Steady = std::chrono::steady_clock;

void set_flags(int fd) {
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
    } else if (n < 0 && (errno == EINTR)) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, 100);
    } else {
      throw std::runtime_error(std::string("write to pty: ") + std::strerror(errno));
    }
  }
}

Color to_color(const VTermColor& c, bool is_fg) {
  if (is_fg ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c)) return {};
  if (VTERM_COLOR_IS_INDEXED(&c)) return Color::indexed(c.indexed.idx);
  return {Color::Rgb, -1, c.rgb.red, c.rgb.green, c.rgb.blue};
}

}  // namespace

std::string Color::str() const {
  switch (kind) {
    case Default:
      return "default";
    case Indexed:
      return "index " + std::to_string(index);
    case Rgb:
      return "rgb(" + std::to_string(r) + "," + std::to_string(g) + "," + std::to_string(b) + ")";
  }
  return "?";
}

bool wait_until(const std::function<bool()>& pred, milliseconds timeout, const std::vector<Pumpable*>& ps) {
  const auto deadline = Steady::now() + timeout;
  for (;;) {
    for (Pumpable* p : ps) p->pump();
    if (pred()) return true;
    const auto now = Steady::now();
    if (now >= deadline) return false;
    std::vector<pollfd> fds;
    for (Pumpable* p : ps)
      if (p->poll_fd() >= 0) fds.push_back({p->poll_fd(), POLLIN, 0});
    // Short slices: a hung-up pty polls readable for ever, and a predicate
    // may depend on something other than output (a process that ended).
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - now).count();
    const int slice = static_cast<int>(std::min<long long>(left + 1, 50));
    if (fds.empty()) {
      ::poll(nullptr, 0, slice);
    } else {
      ::poll(fds.data(), fds.size(), slice);
    }
  }
}

// ---------------------------------------------------------------- Terminal

struct VtermCallbacks {
  static int settermprop(VTermProp prop, VTermValue* val, void* user) {
    auto* t = static_cast<Terminal*>(user);
    if (prop == VTERM_PROP_CURSORVISIBLE) t->cursor_visible_ = val->boolean != 0;
    if (prop == VTERM_PROP_ALTSCREEN) t->alt_screen_ = val->boolean != 0;
    return 1;
  }
  static int bell(void* user) {
    ++static_cast<Terminal*>(user)->bells_;
    return 1;
  }
  static void output(const char* s, size_t len, void* user) {
    // The emulator's answers to the program's queries (device attributes,
    // cursor position) go back to the program as a terminal's would.
    auto* t = static_cast<Terminal*>(user);
    if (t->master_ >= 0 && !t->eof_) {
      try {
        write_all(t->master_, std::string_view(s, len));
      } catch (const std::exception&) {
      }
    }
  }
};

namespace {
const VTermScreenCallbacks kScreenCallbacks = {
    nullptr,                      // damage
    nullptr,                      // moverect
    nullptr,                      // movecursor
    VtermCallbacks::settermprop,  // settermprop
    VtermCallbacks::bell,         // bell
    nullptr,                      // resize
    nullptr,                      // sb_pushline
    nullptr,                      // sb_popline
};
}  // namespace

Terminal::Terminal(const SpawnOptions& opts) : rows_(opts.rows), cols_(opts.cols) {
  if (opts.argv.empty()) throw std::invalid_argument("Terminal: empty argv");

  vt_ = vterm_new(rows_, cols_);
  vterm_set_utf8(vt_, 1);
  vterm_output_set_callback(vt_, VtermCallbacks::output, this);
  screen_ = vterm_obtain_screen(vt_);
  vterm_screen_set_callbacks(screen_, &kScreenCallbacks, this);
  vterm_screen_enable_altscreen(screen_, 1);
  vterm_screen_reset(screen_, 1);

  // Everything the child needs is made before fork().
  std::vector<std::string> env_store;
  auto overridden = [&](std::string_view entry) {
    const std::string_view name = entry.substr(0, entry.find('='));
    if (name == "TERM" || name == "LINES" || name == "COLUMNS") return true;
    for (const auto& [k, v] : opts.env)
      if (name == k) return true;
    for (const auto& k : opts.unset_env)
      if (name == k) return true;
    return false;
  };
  for (char** e = environ; *e; ++e)
    if (!overridden(*e)) env_store.emplace_back(*e);
  env_store.push_back("TERM=" + opts.term);
  for (const auto& [k, v] : opts.env) env_store.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : env_store) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_store = opts.argv;
  std::vector<char*> argv;
  for (auto& s : argv_store) argv.push_back(s.data());
  argv.push_back(nullptr);
  const std::string cwd = opts.cwd;

  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(rows_);
  ws.ws_col = static_cast<unsigned short>(cols_);
  pid_ = ::forkpty(&master_, nullptr, nullptr, &ws);
  if (pid_ < 0) throw std::runtime_error(std::string("forkpty: ") + std::strerror(errno));
  if (pid_ == 0) {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD, SIGWINCH}) ::signal(sig, SIG_DFL);
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) {
      const char msg[] = "harness: cannot change to the working directory\r\n";
      (void)!::write(STDERR_FILENO, msg, sizeof msg - 1);
      ::_exit(126);
    }
    ::execvpe(argv[0], argv.data(), envp.data());
    const char msg[] = "harness: cannot run the program\r\n";
    (void)!::write(STDERR_FILENO, msg, sizeof msg - 1);
    ::_exit(127);
  }
  set_flags(master_);
}

Terminal::~Terminal() {
  if (pid_ > 0 && !status_) {
    ::kill(-pid_, SIGKILL);  // the whole session: a shell's children too
    ::kill(pid_, SIGKILL);
    reap(true);
  }
  if (master_ >= 0) ::close(master_);
  if (vt_) vterm_free(vt_);
}

void Terminal::reap(bool block) {
  if (pid_ <= 0 || status_) return;
  int st = 0;
  for (;;) {
    const pid_t r = ::waitpid(pid_, &st, block ? 0 : WNOHANG);
    if (r == pid_) {
      status_ = st;
      return;
    }
    if (r < 0 && errno == EINTR) continue;
    return;
  }
}

bool Terminal::pump() {
  if (master_ < 0 || eof_) return false;
  bool any = false;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(master_, buf, sizeof buf);
    if (n > 0) {
      vterm_input_write(vt_, buf, static_cast<size_t>(n));
      any = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) break;
    eof_ = true;  // EIO: every holder of the slave side has closed it
    break;
  }
  if (any) vterm_screen_flush_damage(screen_);
  return any;
}

bool Terminal::wait_for(const std::function<bool()>& pred, milliseconds timeout) {
  std::vector<Pumpable*> ps{this};
  ps.insert(ps.end(), others_.begin(), others_.end());
  return wait_until(pred, timeout, ps);
}

bool Terminal::wait_for_text(std::string_view text, milliseconds timeout) {
  return wait_for([&] { return contains(text); }, timeout);
}

std::string Terminal::cell_text(int row, int col) const {
  VTermScreenCell cell{};
  if (!vterm_screen_get_cell(screen_, VTermPos{row - 1, col - 1}, &cell)) return "";
  if (cell.chars[0] == static_cast<uint32_t>(-1)) return "";  // right half of a wide character
  if (cell.chars[0] == 0) return " ";
  std::string out;
  for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i]; ++i)
    kestav::cp437::append_utf8(out, cell.chars[i]);
  return out;
}

Color Terminal::fg(int row, int col) const {
  VTermScreenCell cell{};
  vterm_screen_get_cell(screen_, VTermPos{row - 1, col - 1}, &cell);
  return to_color(cell.fg, true);
}

Color Terminal::bg(int row, int col) const {
  VTermScreenCell cell{};
  vterm_screen_get_cell(screen_, VTermPos{row - 1, col - 1}, &cell);
  return to_color(cell.bg, false);
}

bool Terminal::bold(int row, int col) const {
  VTermScreenCell cell{};
  vterm_screen_get_cell(screen_, VTermPos{row - 1, col - 1}, &cell);
  return cell.attrs.bold != 0;
}

bool Terminal::reverse(int row, int col) const {
  VTermScreenCell cell{};
  vterm_screen_get_cell(screen_, VTermPos{row - 1, col - 1}, &cell);
  return cell.attrs.reverse != 0;
}

std::string Terminal::row_text(int row) const {
  std::string out;
  for (int c = 1; c <= cols_; ++c) out += cell_text(row, c);
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::vector<std::string> Terminal::screen_rows() const {
  std::vector<std::string> rows;
  for (int r = 1; r <= rows_; ++r) rows.push_back(row_text(r));
  return rows;
}

std::string Terminal::screen_text() const {
  std::string out;
  for (const auto& r : screen_rows()) out += r + "\n";
  return out;
}

std::string Terminal::cells_text() const {
  std::string out;
  for (int r = 1; r <= rows_; ++r)
    for (int c = 1; c <= cols_; ++c) out += cell_text(r, c);
  return out;
}

bool Terminal::contains(std::string_view text) const {
  return screen_text().find(text) != std::string::npos;
}

std::pair<int, int> Terminal::cursor() const {
  VTermPos pos{};
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return {pos.row + 1, pos.col + 1};
}

void Terminal::send(std::string_view bytes) {
  if (master_ < 0) return;
  write_all(master_, bytes);
}

void Terminal::resize(int rows, int cols) {
  rows_ = rows;
  cols_ = cols;
  vterm_set_size(vt_, rows, cols);
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(rows);
  ws.ws_col = static_cast<unsigned short>(cols);
  ::ioctl(master_, TIOCSWINSZ, &ws);  // the kernel sends SIGWINCH to the foreground group
}

bool Terminal::running() {
  reap(false);
  return !status_;
}

std::optional<int> Terminal::wait_exit(milliseconds timeout) {
  const bool ended = wait_for([&] { return !running(); }, timeout);
  if (!ended) return std::nullopt;
  // The last output: read until the pty reports that nobody holds it any
  // more, or nothing more comes for a while (a leftover child holds it).
  wait_for([&] { return eof_; }, milliseconds(2000));
  return status_;
}

bool Terminal::stopped() const {
  std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
  std::string line;
  std::getline(in, line);
  const size_t name_end = line.rfind(')');  // the state follows the name
  return name_end != std::string::npos && name_end + 2 < line.size() && line[name_end + 2] == 'T';
}

void Terminal::shell_writes(std::string_view text) {
  const int tty = ::open(::ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) throw std::runtime_error(std::string("open the pty's slave: ") + std::strerror(errno));
  termios mode{};
  if (::tcgetattr(tty, &mode) == 0) {
    mode.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
    mode.c_iflag |= ICRNL;
    mode.c_oflag |= OPOST | ONLCR;
    ::tcsetattr(tty, TCSANOW, &mode);
  }
  write_all(tty, text);
  ::close(tty);
}

void Terminal::kill(int sig) {
  if (pid_ > 0 && !status_) ::kill(pid_, sig);
}

// ---------------------------------------------------------------- FakeTnc

FakeTnc::FakeTnc() {
  char name[256] = {};
  termios raw{};
  cfmakeraw(&raw);
  if (::openpty(&master_, &slave_, name, &raw, nullptr) != 0)
    throw std::runtime_error(std::string("openpty: ") + std::strerror(errno));
  device_ = name;
  set_flags(master_);
  ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
}

FakeTnc::~FakeTnc() {
  if (master_ >= 0) ::close(master_);
  if (slave_ >= 0) ::close(slave_);
}

bool FakeTnc::pump() {
  if (held_ || master_ < 0) return false;
  bool any = false;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(master_, buf, sizeof buf);
    if (n > 0) {
      received_.append(buf, static_cast<size_t>(n));
      any = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  return any;
}

size_t FakeTnc::unread() const {
  int n = 0;
  return ::ioctl(master_, FIONREAD, &n) == 0 && n > 0 ? static_cast<size_t>(n) : 0;
}

std::string FakeTnc::take() {
  pump();
  std::string out;
  out.swap(received_);
  return out;
}

bool FakeTnc::wait_for(std::string_view bytes, milliseconds timeout) {
  return wait_for([&] { return received_.find(bytes) != std::string::npos; }, timeout);
}

bool FakeTnc::wait_for(const std::function<bool()>& pred, milliseconds timeout) {
  return wait_until(pred, timeout, {this});
}

void FakeTnc::write(std::string_view bytes) {
  write_all(master_, bytes);
}

void FakeTnc::hang_up() {
  for (int* fd : {&master_, &slave_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

std::string describe_status(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return std::string("killed by signal ") + strsignal(WTERMSIG(status));
  return "wait status " + std::to_string(status);
}

}  // namespace kestav::e2e
