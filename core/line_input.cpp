// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/line_input.h"

#include "platform/keys.h"

namespace kestav {
namespace {

constexpr size_t kMaxLine = 255;

std::string edit_line(App& app, std::string_view prompt) {
  Screen& screen = app.scr();
  const CodePage cp = app.code_page();
  // The cursor shows where the answer goes while the prompt waits; the caller
  // gets its visibility back as it was, on every way out.
  struct CursorShown {
    explicit CursorShown(Screen& s) : screen(s), was(s.cursor_visible()) { screen.set_cursor_visible(true); }
    ~CursorShown() { screen.set_cursor_visible(was); }
    Screen& screen;
    bool was;
  } shown{screen};
  screen.print(prompt);
  std::string text;
  auto erase_one = [&screen] {
    const SavedCursor c = screen.save_cursor();
    const int col = c.wrap_pending ? c.col : c.col - 1;
    if (col < 1) return;  // the start scrolled out of a one-row window
    screen.locate(c.row, col);
    screen.put(' ');
    screen.locate(c.row, col);
  };
  for (;;) {
    const std::string k = app.svc.loop.wait_key();
    if (k == key::kEnter) break;
    if (k == key::kBackspace || k == key::ext(key::kLeft)) {
      if (!text.empty()) {
        text.resize(without_last_char(text, cp));
        erase_one();
      }
      continue;
    }
    if (k == key::kEsc) {
      while (!text.empty()) {
        text.resize(without_last_char(text, cp));
        erase_one();
      }
      continue;
    }
    // One character: one byte, or in UTF-8 the bytes of one; other extended
    // keys do nothing here.
    const bool one_utf8_char = cp == CodePage::Utf8 && k[0] != '\0' && char_count(k, cp) == 1;
    if (k.size() != 1 && !one_utf8_char) continue;
    if (text.size() + k.size() > kMaxLine) {
      app.svc.loop.beep();
      continue;
    }
    text += k;
    put_text(screen, k, cp);
  }
  screen.newline();
  return text;
}

}  // namespace

std::string line_input(App& app, std::string_view prompt) {
  return edit_line(app, prompt);
}

std::string input(App& app, std::string_view prompt, bool question) {
  const std::string line = edit_line(app, std::string(prompt) + (question ? "? " : ""));
  size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\n')) ++i;
  if (i < line.size() && line[i] == '"') {
    const size_t end = line.find('"', i + 1);
    return line.substr(i + 1, end == std::string::npos ? std::string::npos : end - i - 1);
  }
  const size_t comma = line.find(',', i);
  return line.substr(i, comma == std::string::npos ? std::string::npos : comma - i);
}

}  // namespace kestav
