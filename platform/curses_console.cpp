// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/curses_console.h"

#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#include <curses.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <exception>
#include <stdexcept>

#include "platform/cp437.h"
#include "platform/posix_clock.h"
#include "platform/posix_wake.h"
#include "platform/services.h"

namespace kestav {
namespace {

// The handlers also wake the platform's wait, which then returns to the
// program, whose next wait draws the screen.
volatile std::sig_atomic_t g_resized = 0;
void on_winch(int) {
  g_resized = 1;
  wake_from_signal();
}

// The process was stopped and goes on: whatever had the terminal meanwhile
// (the shell that stopped it, a debugger) may have written over it and put
// it back in its normal mode.
volatile std::sig_atomic_t g_continued = 0;
void on_cont(int) {
  g_continued = 1;
  wake_from_signal();
}

// The console whose terminal exit() and std::terminate must give back.
CursesConsole* g_live = nullptr;
std::terminate_handler g_previous_terminate = nullptr;

void restore_live() {
  if (g_live) g_live->restore();
}

void terminate_restoring() {
  restore_live();
  if (g_previous_terminate) g_previous_terminate();
  std::abort();
}

bool codeset_is_utf8() {
  const char* cs = nl_langinfo(CODESET);
  return cs && (std::strcmp(cs, "UTF-8") == 0 || std::strcmp(cs, "utf8") == 0);
}

// Only the character type comes from the environment: a locale's decimal
// comma must not reach the number formatting of the rest of the program.
// The glyphs need UTF-8; a session without a UTF-8 locale (a bare C locale
// in a container, say) still gets one when the system has it.
void choose_locale() {
  std::setlocale(LC_CTYPE, "");
  if (codeset_is_utf8()) return;
  for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"})
    if (std::setlocale(LC_CTYPE, name) && codeset_is_utf8()) return;
}

// DOS colour number (0-7) -> curses colour.
constexpr std::array<short, 8> kDosToCurses = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                               COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

void write_all(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    const ssize_t n = ::write(fd, s.data() + done, s.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return;  // nowhere left to write to
    }
  }
}

bool blank(const Glyph& g) {
  return g.uni == 0 && (g.ch == ' ' || g.ch == 0);
}

// The character a cell holds beyond code page 437, where this terminal's
// character set shows it in one cell.
bool terminal_shows(char16_t u) {
  return wcwidth(static_cast<wchar_t>(u)) == 1;
}

}  // namespace

struct CursesConsole::Impl {
  SCREEN* sp = nullptr;
  int in_fd = STDIN_FILENO;
  int out_fd = STDOUT_FILENO;
  bool active = false;     // curses owns the terminal (possibly suspended)
  bool suspended = false;  // handed to a shell
  bool input_open = true;
  bool hung_up = false;
  struct sigaction old_winch {};
  struct sigaction old_cont {};

  KeyDecoder decoder;
  ColorMode mode = ColorMode::Mono;
  std::array<wchar_t, 256> glyph{};
  wchar_t shown(const Glyph& g) const {
    return g.uni && terminal_shows(g.uni) ? static_cast<wchar_t>(g.uni) : glyph[g.ch];
  }

  // Attribute byte -> curses attributes and pair, made on first use.
  struct Look {
    bool made = false;
    bool hidden = false;  // foreground = background: drawn as a blank
    attr_t attrs = A_NORMAL;
    short pair = 0;
  };
  std::array<Look, 256> looks{};
  std::array<std::array<short, 16>, 8> pair_of{};  // [curses bg][curses fg], 0 = none yet
  short next_pair = 1;

  Screen last;         // the model as last drawn (valid when drawn)
  bool drawn = false;  // last is on the terminal
  bool have_model = false;
  Screen model;  // the latest model presented, for redraws
  bool too_small = false;
  int cursor_vis = -1;  // as last set; -1 unknown
  int cur_row = -1, cur_col = -1;

  void start();
  void setup_colors();
  void add_terminfo_keys();
  const Look& look(uint8_t attr);
  short pair_for(short fg, short bg);
  void check_size();
  void draw(const Screen& s);
  void draw_too_small();
  void set_cursor(int vis);
};

void CursesConsole::Impl::start() {
  if (!::isatty(in_fd) || !::isatty(out_fd))
    throw std::runtime_error("kestav needs a terminal on its standard input and output");
  choose_locale();

  // Our own SIGWINCH handler, installed first so that ncurses leaves the
  // signal alone; the flag is looked at in present().
  struct sigaction sa {};
  sa.sa_handler = on_winch;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGWINCH, &sa, &old_winch);
  sa.sa_handler = on_cont;
  ::sigaction(SIGCONT, &sa, &old_cont);

  use_env(TRUE);
  use_tioctl(TRUE);  // the window size from the terminal beats LINES/COLUMNS
  sp = newterm(nullptr, stdout, stdin);
  if (!sp) {
    ::sigaction(SIGWINCH, &old_winch, nullptr);
    ::sigaction(SIGCONT, &old_cont, nullptr);
    const char* t = std::getenv("TERM");
    throw std::runtime_error(std::string("kestav cannot use the terminal type '") + (t ? t : "") + "'");
  }
  set_term(sp);
  active = true;
  raw();
  noecho();
  nonl();
  meta(stdscr, TRUE);
  keypad(stdscr, FALSE);
  intrflush(stdscr, FALSE);
  scrollok(stdscr, FALSE);
  leaveok(stdscr, FALSE);
  typeahead(-1);  // input is ours; ncurses must not peek at it while drawing

  for (int c = 0; c < 256; ++c) glyph[c] = static_cast<wchar_t>(cp437::to_unicode(static_cast<uint8_t>(c)));
  setup_colors();
  add_terminfo_keys();
  erase();
  check_size();
}

void CursesConsole::Impl::setup_colors() {
  mode = ColorMode::Mono;
  if (!has_colors() || start_color() == ERR) return;
  if (COLORS >= 16 && COLOR_PAIRS > 1)
    mode = ColorMode::Sixteen;
  else if (COLORS >= 8 && COLOR_PAIRS > 1)
    mode = ColorMode::EightBold;
}

// Pairs are made as colour combinations first appear, so no more are used
// than the program shows (a handful): an 8-colour xterm has only 63 to give
// besides pair 0, which is the terminal's default colours and not a DOS
// colour. Should they ever run out, a pair with the same background stands
// in.
short CursesConsole::Impl::pair_for(short fg, short bg) {
  short& p = pair_of[static_cast<size_t>(bg)][static_cast<size_t>(fg)];
  if (p != 0) return p;
  if (next_pair < COLOR_PAIRS && init_pair(next_pair, fg, bg) != ERR) {
    p = next_pair++;
    return p;
  }
  for (short f = 0; f < 16; ++f)
    if (pair_of[static_cast<size_t>(bg)][static_cast<size_t>(f)] != 0)
      return pair_of[static_cast<size_t>(bg)][static_cast<size_t>(f)];
  return 0;
}

const CursesConsole::Impl::Look& CursesConsole::Impl::look(uint8_t attr) {
  Look& l = looks[attr];
  if (l.made) return l;
  const int fg = attr & 0x0f;
  const int bg = (attr >> 4) & 0x07;
  l.attrs = A_NORMAL;
  l.pair = 0;
  switch (mode) {
    case ColorMode::Sixteen:
      l.pair = pair_for(static_cast<short>(kDosToCurses[fg & 7] + (fg & 8)), kDosToCurses[bg]);
      break;
    case ColorMode::EightBold:
      if ((fg & 7) == bg) {
        // Text in its background colour shows nothing but the background.
        // Drawing it as a blank on a pair that exists anyway keeps the
        // number of pairs at 56, within the 63 an 8-colour xterm has.
        l.hidden = true;
        l.pair = pair_for(kDosToCurses[bg == 0 ? 7 : 0], kDosToCurses[bg]);
        break;
      }
      l.pair = pair_for(kDosToCurses[fg & 7], kDosToCurses[bg]);
      if (fg & 8) l.attrs |= A_BOLD;
      break;
    case ColorMode::Mono:
      if (fg & 8) l.attrs |= A_BOLD;
      if (bg == 7) l.attrs |= A_REVERSE;
      break;
  }
  l.made = true;
  return l;
}

// The terminal's own key strings, for terminals whose keys the built-in
// table does not know.
void CursesConsole::Impl::add_terminfo_keys() {
  std::vector<std::pair<std::string, std::string>> caps = {
      {"kcuu1", key::ext(key::kUp)},    {"kcud1", key::ext(key::kDown)},   {"kcub1", key::ext(key::kLeft)},
      {"kcuf1", key::ext(key::kRight)}, {"khome", key::ext(key::kHome)},   {"kend", key::ext(key::kEnd)},
      {"kpp", key::ext(key::kPgUp)},    {"knp", key::ext(key::kPgDn)},     {"kich1", key::ext(key::kIns)},
      {"kdch1", key::ext(key::kDel)},   {"kcbt", key::ext(key::kShiftTab)}};
  for (int i = 0; i < 12; ++i) caps.emplace_back("kf" + std::to_string(i + 1), key::ext(key::fkey_scan(i)));
  for (const auto& [name, key_text] : caps) {
    const char* s = tigetstr(name.c_str());
    if (s == nullptr || s == reinterpret_cast<char*>(-1)) continue;
    decoder.add_sequence(s, key_text);
  }
}

void CursesConsole::Impl::check_size() {
  if (g_continued) {
    // Back from a stop: the program's terminal mode again, and the whole
    // screen drawn afresh at whatever size the terminal has now.
    g_continued = 0;
    reset_prog_mode();
    g_resized = 1;
    cursor_vis = -1;
  }
  if (g_resized) {
    g_resized = 0;
    winsize ws{};
    if (::ioctl(out_fd, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0)
      resizeterm(ws.ws_row, ws.ws_col);
    drawn = false;
  }
  const bool small = LINES < Screen::kRows || COLS < Screen::kCols;
  if (small != too_small) drawn = false;
  too_small = small;
}

void CursesConsole::Impl::set_cursor(int vis) {
  if (vis != cursor_vis) {
    curs_set(vis);
    cursor_vis = vis;
  }
}

void CursesConsole::Impl::draw_too_small() {
  erase();
  const std::string msg = "kestav needs a terminal of at least 80 x 25; this one is " + std::to_string(COLS) +
                          "x" + std::to_string(LINES);
  // Broken into lines at blanks where the terminal is narrower than it.
  std::vector<std::string> lines;
  const size_t width = static_cast<size_t>(std::max(COLS, 1));
  size_t pos = 0;
  while (pos < msg.size()) {
    size_t len = std::min(width, msg.size() - pos);
    if (pos + len < msg.size()) {
      const size_t cut = msg.rfind(' ', pos + len);
      if (cut != std::string::npos && cut > pos) len = cut - pos;
    }
    lines.push_back(msg.substr(pos, len));
    pos += len;
    while (pos < msg.size() && msg[pos] == ' ') ++pos;
  }
  const int top = std::max(0, (LINES - static_cast<int>(lines.size())) / 2);
  for (size_t i = 0; i < lines.size() && top + static_cast<int>(i) < LINES; ++i) {
    const int left = std::max(0, (COLS - static_cast<int>(lines[i].size())) / 2);
    mvaddnstr(top + static_cast<int>(i), left, lines[i].c_str(), static_cast<int>(lines[i].size()));
  }
  set_cursor(0);
  wnoutrefresh(stdscr);
  doupdate();
  drawn = true;
}

void CursesConsole::Impl::draw(const Screen& s) {
  check_size();
  if (too_small) {
    if (!drawn) draw_too_small();
    return;
  }
  bool changed = false;
  if (!drawn) {
    erase();
    clearok(curscr, TRUE);
    cur_row = cur_col = -1;
    changed = true;
  }
  std::array<cchar_t, Screen::kCols> run;
  for (int r = 1; r <= Screen::kRows; ++r) {
    const Cell* now = &s.at(r, 1);
    const Cell* was = &last.at(r, 1);
    // Cells beyond code page 437 are compared one by one, where either
    // screen has any.
    const bool chars = s.has_chars() || last.has_chars();
    const auto same = [&](int c) {
      return now[c] == was[c] && (!chars || s.char_at(r, c + 1) == last.char_at(r, c + 1));
    };
    if (drawn && !chars && std::memcmp(now, was, sizeof(Cell) * Screen::kCols) == 0) continue;
    // Runs of changed cells go to ncurses in one call each.
    int c = 0;
    while (c < Screen::kCols) {
      if (drawn && same(c)) {
        ++c;
        continue;
      }
      const int start = c;
      int n = 0;
      while (c < Screen::kCols && (!drawn || !same(c))) {
        const Look& l = look(now[c].attr);
        wchar_t wc[2] = {l.hidden ? L' ' : shown(s.glyph_at(r, c + 1)), L'\0'};
        setcchar(&run[static_cast<size_t>(n)], wc, l.attrs, l.pair, nullptr);
        ++n;
        ++c;
      }
      mvwadd_wchnstr(stdscr, r - 1, start, run.data(), n);
      changed = true;
    }
  }
  const int vis = s.cursor_visible() ? 1 : 0;
  const int row = s.cursor_screen_row() - 1;
  const int col = s.cursor_screen_col() - 1;
  if (vis != cursor_vis || row != cur_row || col != cur_col) changed = true;
  last = s;
  drawn = true;
  if (!changed) return;
  set_cursor(vis);
  wmove(stdscr, row, col);
  cur_row = row;
  cur_col = col;
  wnoutrefresh(stdscr);
  doupdate();
}

// ---------------------------------------------------------------- public

CursesConsole::CursesConsole() : impl_(std::make_unique<Impl>()) {
  impl_->start();
  g_live = this;
  static bool hooks_installed = false;
  if (!hooks_installed) {
    hooks_installed = true;
    std::atexit(restore_live);
    g_previous_terminate = std::set_terminate(terminate_restoring);
  }
}

CursesConsole::~CursesConsole() {
  restore();
  if (impl_->sp) {
    delscreen(impl_->sp);
    impl_->sp = nullptr;
  }
  if (g_live == this) g_live = nullptr;
}

void CursesConsole::restore() {
  Impl& m = *impl_;
  if (!m.active) return;
  m.active = false;
  if (!isendwin()) endwin();
  std::fflush(stdout);
  ::sigaction(SIGWINCH, &m.old_winch, nullptr);
  ::sigaction(SIGCONT, &m.old_cont, nullptr);
}

void CursesConsole::present(const Screen& s) {
  Impl& m = *impl_;
  m.model = s;
  m.have_model = true;
  if (!m.active || m.suspended) return;
  m.draw(s);
}

void CursesConsole::beep() {
  if (impl_->active && !impl_->suspended) ::beep();
}

void CursesConsole::poll_keys(std::vector<std::string>& out) {
  Impl& m = *impl_;
  if (m.active && !m.suspended && m.input_open) {
    char buf[512];
    // A bounded number of reads: a paste larger than this waits for the
    // next call rather than holding up the program.
    for (int round = 0; round < 16; ++round) {
      pollfd p{m.in_fd, POLLIN, 0};
      const int r = ::poll(&p, 1, 0);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      const ssize_t n = ::read(m.in_fd, buf, sizeof buf);
      if (n > 0) {
        m.decoder.feed(std::string_view(buf, static_cast<size_t>(n)), monotonic_now());
        if (static_cast<size_t>(n) < sizeof buf) break;
        continue;
      }
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      m.input_open = false;  // end of input or a read error: the terminal is gone
      m.hung_up = true;
      break;
    }
  }
  m.decoder.expire(monotonic_now());
  // While the terminal is too small for the screen the keys wait in the
  // decoder, in order, until the screen can be shown: nothing acts on a
  // screen the user cannot see. The break key is no key and still ends the
  // program at once.
  if (m.active && !m.suspended) m.check_size();
  if (m.too_small) return;
  m.decoder.take_keys(out);
}

bool CursesConsole::break_pressed() {
  return impl_->decoder.break_pressed() || impl_->hung_up;
}

int CursesConsole::input_fd() const {
  const Impl& m = *impl_;
  return (m.active && !m.suspended && m.input_open) ? m.in_fd : -1;
}

std::optional<Nanos> CursesConsole::key_deadline() const {
  return impl_->decoder.deadline();
}

void CursesConsole::suspend(std::span<const std::string_view> banner) {
  Impl& m = *impl_;
  if (!m.active || m.suspended) return;
  endwin();
  std::fflush(stdout);
  m.suspended = true;
  // The terminal is back in its normal mode: a new line is CR LF again.
  std::string text;
  for (const std::string_view line : banner) {
    for (const char ch : line) cp437::append_utf8(text, cp437::to_unicode(static_cast<uint8_t>(ch)));
    text += '\n';
  }
  write_all(m.out_fd, text);
}

void CursesConsole::resume() {
  Impl& m = *impl_;
  if (!m.active || !m.suspended) return;
  m.suspended = false;
  m.decoder.reset();
  g_continued = 0;  // a stop during the shell: the redraw below covers it
  // The size may have changed while the shell had the terminal, and the
  // shell has drawn over everything.
  g_resized = 1;
  m.drawn = false;
  m.cursor_vis = -1;
  if (m.have_model) {
    m.draw(m.model);
  } else {
    clearok(curscr, TRUE);
    wnoutrefresh(stdscr);
    doupdate();
  }
}

void CursesConsole::finish(const Screen& last) {
  restore();
  write_all(impl_->out_fd, dump_text(last));
}

void CursesConsole::set_code_page(CodePage cp) {
  impl_->decoder.set_code_page(cp);
}

CursesConsole::ColorMode CursesConsole::color_mode() const {
  return impl_->mode;
}

std::string CursesConsole::dump_text(const Screen& s) {
  int first = 0, lastrow = 0;
  for (int r = 1; r <= Screen::kRows; ++r) {
    for (int c = 1; c <= Screen::kCols; ++c) {
      if (!blank(s.glyph_at(r, c))) {
        if (!first) first = r;
        lastrow = r;
        break;
      }
    }
  }
  std::string out;
  if (!first) return out;
  for (int r = first; r <= lastrow; ++r) {
    int end = Screen::kCols;
    while (end > 0 && blank(s.glyph_at(r, end))) --end;
    for (int c = 1; c <= end; ++c) {
      const Glyph g = s.glyph_at(r, c);
      cp437::append_utf8(out, blank(g)                         ? U' '
                              : g.uni && terminal_shows(g.uni) ? g.uni
                                                               : cp437::to_unicode(g.ch));
    }
    out += '\n';
  }
  return out;
}

}  // namespace kestav
