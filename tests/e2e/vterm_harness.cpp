// SPDX-License-Identifier: GPL-3.0-or-later
#include "e2e/vterm_harness.h"

#include <fcntl.h>
#include <poll.h>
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

namespace kestav::e2e {
namespace {

using Steady = std::chrono::steady_clock;

using kit::write_all;

Color to_color(const VTermColor& c, bool is_fg) {
  // The default must be tested first: libvterm marks it with a flag beside an ordinary colour
  // value, which the tests below would otherwise report as a real colour.
  if (is_fg ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c)) return {};
  if (VTERM_COLOR_IS_INDEXED(&c)) return Color::indexed(c.indexed.idx);
  // The index stays -1 as in the member's initial value, so that the defaulted == compares RGB
  // colours by their components alone.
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

// Each round reads first, then asks the predicate, then looks at the clock. Even a timeout of 0
// therefore gives one read and one check.
bool wait_until(const std::function<bool()>& pred, milliseconds timeout, const std::vector<Pumpable*>& ps) {
  const auto deadline = Steady::now() + timeout;
  for (;;) {
    for (Pumpable* p : ps) p->pump();
    if (pred()) return true;
    const auto now = Steady::now();
    if (now >= deadline) return false;
    std::vector<pollfd> fds;
    // A held FakeTnc gives -1 and is left out of the poll, though its pump() is still called in
    // each round.
    for (Pumpable* p : ps)
      if (p->poll_fd() >= 0) fds.push_back({p->poll_fd(), POLLIN, 0});
    // Short slices: a hung-up pty polls readable for ever, and a predicate
    // may depend on something other than output (a process that ended).
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - now).count();
    // The count of milliseconds is cut down to a whole number, so with 0.4 ms left it is 0; the
    // added 1 makes poll wait instead of spinning. With 300 ms left the slice is 50.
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
  // libvterm passes back the pointer given at registration, which is the Terminal. Returning 1
  // tells it that the property was handled.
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
    if (t->child_.master() >= 0 && !t->eof_) {
      // The call comes from inside libvterm's C code, which an exception must not cross. An answer
      // that can't be delivered, as when the program has just ended, is dropped.
      try {
        write_all(t->child_.master(), std::string_view(s, len));
      } catch (const std::exception&) {
      }
    }
  }
};

namespace {
// The entries go by position, so they must keep the order of libvterm's struct. libvterm stores
// the pointer and not a copy, so the table has to outlive every Terminal.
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

// The program already runs before the emulator exists; what it writes in the meantime waits in the
// pty until the first pump(). libvterm is given `this`, so the object must stay at its address.
Terminal::Terminal(const SpawnOptions& opts) : child_(opts), rows_(opts.rows), cols_(opts.cols) {
  vt_ = vterm_new(rows_, cols_);
  vterm_set_utf8(vt_, 1);
  vterm_output_set_callback(vt_, VtermCallbacks::output, this);
  screen_ = vterm_obtain_screen(vt_);
  vterm_screen_set_callbacks(screen_, &kScreenCallbacks, this);
  // The alternate screen is enabled before the reset that makes the screen ready for use; without
  // it, a program's full-screen mode would draw over the normal screen.
  vterm_screen_enable_altscreen(screen_, 1);
  vterm_screen_reset(screen_, 1);
}

// The program (and its session) is killed and reaped as child_ goes.
Terminal::~Terminal() {
  if (vt_) vterm_free(vt_);
}

bool Terminal::pump() {
  // The end is final: once it has been seen, the descriptor is not read again. The call that meets
  // the end can still return true for the last bytes it read.
  if (eof_) return false;
  bool any = false;
  // False once every holder of the slave side has closed it (EIO).
  if (!kit::read_available(
          child_.master(),
          [&](std::string_view got) {
            // This can call output() before it returns, when the bytes hold a query that the
            // emulator answers.
            vterm_input_write(vt_, got.data(), got.size());
            any = true;
          },
          &any))
    eof_ = true;
  if (any) vterm_screen_flush_damage(screen_);
  return any;
}

// The attached ones are pumped as well. Otherwise a program blocked on a full serial pty could
// never draw the text that the test waits for.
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
  // libvterm counts from 0, hence the -1. A position off the screen gives an empty string, unlike
  // a blank cell.
  if (!vterm_screen_get_cell(screen_, VTermPos{row - 1, col - 1}, &cell)) return "";
  if (cell.chars[0] == static_cast<uint32_t>(-1)) return "";  // right half of a wide character
  if (cell.chars[0] == 0) return " ";
  std::string out;
  // A cell can hold a base character and combining marks. The list ends at a zero or, when full,
  // at the array's end, so both are tested.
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
  // The right half of a wide character adds nothing, and UTF-8 can take several bytes, so an
  // offset in the result is not always a column.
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

// Nothing is trimmed and no newline is put in: with 80 columns of plain ASCII, row 2 starts at
// offset 80.
std::string Terminal::cells_text() const {
  std::string out;
  for (int r = 1; r <= rows_; ++r)
    for (int c = 1; c <= cols_; ++c) out += cell_text(r, c);
  return out;
}

bool Terminal::contains(std::string_view text) const {
  // Rows are joined by newlines, so text that wraps onto the next row isn't found here;
  // cells_text() is the one to search for that.
  return screen_text().find(text) != std::string::npos;
}

std::pair<int, int> Terminal::cursor() const {
  VTermPos pos{};
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return {pos.row + 1, pos.col + 1};
}

void Terminal::send(std::string_view bytes) {
  write_all(child_.master(), bytes);
}

void Terminal::resize(int rows, int cols) {
  rows_ = rows;
  cols_ = cols;
  // The emulator and the pty must agree, or the program would lay out its screen for a width that
  // the emulator wraps elsewhere. rows_ and cols_ follow too, as the text readers loop up to them.
  vterm_set_size(vt_, rows, cols);
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(rows);
  ws.ws_col = static_cast<unsigned short>(cols);
  ::ioctl(child_.master(), TIOCSWINSZ, &ws);  // the kernel sends SIGWINCH to the foreground group
}

std::optional<int> Terminal::wait_exit(milliseconds timeout) {
  // Output is read during the wait, since a program blocked on a full pty would never get to its
  // exit.
  const bool ended = wait_for([&] { return !running(); }, timeout);
  if (!ended) return std::nullopt;
  // The last output: read until the pty reports that nobody holds it any
  // more, or nothing more comes for a while (a leftover child holds it).
  wait_for([&] { return eof_; }, milliseconds(2000));
  return child_.status();
}

bool Terminal::stopped() const {
  std::ifstream in("/proc/" + std::to_string(pid()) + "/stat");
  std::string line;
  std::getline(in, line);
  // The name can itself hold blanks and parentheses, so the last ')' is the one that ends it: in
  // "42 (a) b) T 1" it is at 8 and the state at 10. If the process is gone, the line is empty and
  // the answer is false.
  const size_t name_end = line.rfind(')');  // the state follows the name
  return name_end != std::string::npos && name_end + 2 < line.size() && line[name_end + 2] == 'T';
}

void Terminal::shell_writes(std::string_view text) {
  // O_NOCTTY keeps the pty from becoming the controlling terminal of the test process.
  const int tty = ::open(::ptsname(child_.master()), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) throw std::runtime_error(std::string("open the pty's slave: ") + std::strerror(errno));
  termios mode{};
  if (::tcgetattr(tty, &mode) == 0) {
    // Flags are only added, so whatever else the stopped program has set stays in force.
    mode.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
    mode.c_iflag |= ICRNL;
    mode.c_oflag |= OPOST | ONLCR;
    ::tcsetattr(tty, TCSANOW, &mode);
  }
  // Written to the slave, the text arrives at the master like the program's own output, and the
  // next pump() puts it on the emulated screen.
  write_all(tty, text);
  ::close(tty);
}

// ---------------------------------------------------------------- FakeTnc

bool FakeTnc::pump() {
  // Held, it leaves the bytes in the pty, so that the program meets a full line. After a hang-up
  // there is no descriptor to read.
  if (held_ || pair_.master() < 0) return false;
  bool any = false;
  kit::read_available(
      pair_.master(), [&](std::string_view got) { received_.append(got); }, &any);
  return any;
}

size_t FakeTnc::unread() const {
  int n = 0;
  // A failed query counts as nothing waiting.
  return ::ioctl(pair_.master(), FIONREAD, &n) == 0 && n > 0 ? static_cast<size_t>(n) : 0;
}

std::string FakeTnc::take() {
  // Fetches what has arrived since the last wait. While held it fetches nothing, and only bytes
  // read earlier are returned.
  pump();
  std::string out;
  out.swap(received_);
  return out;
}

bool FakeTnc::wait_for(std::string_view bytes, milliseconds timeout) {
  // Bytes received earlier and not yet taken satisfy this at once, and a match removes nothing;
  // call take() first to wait for a fresh answer.
  return wait_for([&] { return received_.find(bytes) != std::string::npos; }, timeout);
}

bool FakeTnc::wait_for(const std::function<bool()>& pred, milliseconds timeout) {
  // Only this pty is drained here. If the program may write much to its screen meanwhile, wait
  // through the Terminal with this one attached, or the program can block on its output.
  return wait_until(pred, timeout, {this});
}

void FakeTnc::write(std::string_view bytes) {
  write_all(pair_.master(), bytes);
}

std::string describe_status(int status) {
  // Takes the raw status as waitpid gives it: on Linux 256 becomes "exit status 1", and 9 is a
  // death by SIGKILL.
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return std::string("killed by signal ") + strsignal(WTERMSIG(status));
  return "wait status " + std::to_string(status);
}

}  // namespace kestav::e2e
