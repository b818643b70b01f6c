// SPDX-License-Identifier: GPL-3.0-or-later
#include "program/keyboard_step.h"

#include "core/flow_control.h"
#include "core/log_keeper.h"
#include "core/received_text.h"
#include "core/windows.h"
#include "platform/keys.h"
#include "program/dispatcher.h"
#include "views/buffer_viewer.h"
#include "views/key_list.h"

namespace kestav {
namespace {

// Line labels of the keyboard step.
constexpr int kLabelStart = 500, kLabelCursorSaved = 501, kLabelCommandWindow = 505, kLabelReadKey = 506;
constexpr int kLabelTextWhileTyping = 510, kLabelTextShown = 511, kLabelRecall = 515, kLabelRedisplay = 520;

// Received text shown at the TNC cursor while a line is typed; the command
// window and its cursor come back unchanged.
void show_text_while_typing(App& app) {
  Screen& s = app.scr();
  app.label = kLabelTextWhileTyping;
  const SavedCursor command_cursor = s.save_cursor();
  enter_tnc_window(app);
  s.set_colors(colour::kReceived);
  show_received_text(app);
  save_tnc_cursor(app);
  select_command_window(app);
  s.set_colors(colour::kTyped);
  s.restore_cursor(command_cursor);
  app.label = kLabelTextShown;
}

// A finished display of the keyboard step: the line begun is dropped, and
// the keyboard step ends without a line, so nothing is sent, stored or
// echoed.
void finish_without_line(App& app) {
  app.editor.last_key.clear();
  app.session.command_line.clear();
  finish_line(app);
}

}  // namespace

void redisplay_command_line(App& app) {
  Screen& s = app.scr();
  app.label = kLabelRedisplay;
  s.locate(1, 1);
  s.set_cursor_visible(false);
  s.print_spaces(77);
  s.locate(1, 1);
  s.set_cursor_visible(true);
  print_text(s, app.session.command_line, app.code_page());
}

void history_store(App& app) {
  if (app.editor.recall_flag) {
    app.editor.recall_flag = false;
    return;
  }
  const std::string& line = app.session.command_line;
  if (line.empty() || line == kNoLine) return;
  app.session.history.store(line);
}

void put_macro_line(App& app, const std::string& line) {
  app.session.command_line = line;
  app.editor.last_key = key::kEnter;
  redisplay_command_line(app);
}

bool is_no_line(const App& app) {
  const std::string& line = app.session.command_line;
  return (line.empty() && app.editor.last_key != key::kEnter) || line == kNoLine;
}

void line_dealt_with(App& app) {
  app.session.command_line.clear();
}

void keyboard_step(App& app) {
  Screen& s = app.scr();
  Services& svc = app.svc;
  std::string& key = app.editor.last_key;
  std::string& line = app.session.command_line;
  History& history = app.session.history;
  app.label = kLabelStart;
  fkeys_off(app);
  app.label = kLabelCursorSaved;
  save_tnc_cursor(app);
  app.label = kLabelCommandWindow;
  select_command_window(app);
  s.set_colors(colour::kTyped);
  const std::string up = key::ext(key::kUp), down = key::ext(key::kDown);
  for (;;) {
    app.label = kLabelReadKey;
    key = svc.loop.read_key();
    if (key == key::kTab || key == key::kNotSign) {
      run_buffer_viewer(app, key);
      finish_without_line(app);
      return;
    }
    if (key == key::kEsc) {
      enter_tnc_window(app);
      show_key_list(app);
      select_command_window(app);
      finish_without_line(app);
      return;
    }
    const bool text_waiting = svc.serial.waiting() > 0;
    if (text_waiting) show_text_while_typing(app);
    if (char_count(line, app.code_page()) > 65 && key == " ") key = key::kEnter;
    if (key == key::kCtrlL || key == key::kCtrlK) continue;
    app.label = kLabelRecall;
    if (key == down || key == up) {
      line.clear();
      app.editor.recall_flag = true;
      key = key == down ? history.recall_back() : history.recall_on();
    }
    if (!key.empty() && key != key::kEnter) {
      if (key == key::kBackspace) {
        line.resize(without_last_char(line, app.code_page()));
      } else {
        line += key;
      }
      redisplay_command_line(app);
    }
    if (key != key::kEnter && !line.empty()) {
      // Nothing typed and nothing received in this pass: wait for either,
      // as the step that reads the next key.
      if (key.empty() && !text_waiting) {
        app.label = kLabelReadKey;
        svc.loop.wait(log_deadline(app));
        keep_log(app);
      }
      continue;
    }
    finish_line(app);
    return;
  }
}

}  // namespace kestav
