#include "program/keyboard_step.h"

#include "core/flow_control.h"
#include "core/windows.h"
#include "program/dispatcher.h"
#include "program/main_loop.h"
#include "views/buffer_viewer.h"
#include "views/key_list.h"

namespace kestav {
namespace {

// Received text shown at the TNC cursor while a line is typed; the command
// window and its cursor come back unchanged.
void show_text_while_typing(App& app) {
  State& st = app.st;
  Screen& s = app.scr();
  st.label = 510;
  st.command_cursor = s.save_cursor();
  select_tnc_window(app);
  s.set_colors(14, 1);
  s.restore_cursor(st.tnc_cursor);
  show_received_text(app);
  st.tnc_cursor = s.save_cursor();
  select_command_window(app);
  s.set_colors(7, 1);
  s.restore_cursor(st.command_cursor);
  st.label = 511;
}

}  // namespace

void redisplay_command_line(App& app) {
  Screen& s = app.scr();
  app.st.label = 520;
  s.locate(1, 1);
  s.set_cursor_visible(false);
  s.print_spaces(77);
  s.locate(1, 1);
  s.set_cursor_visible(true);
  s.set_cursor_shape(5, 7);
  s.print(app.st.command_line);
}

void history_store(App& app) {
  State& st = app.st;
  if (st.recall_flag) {
    st.recall_flag = false;
    return;
  }
  if (st.command_line.empty() || st.command_line == kHandledMark) return;
  st.write_pos = st.write_pos + 1 > 10 ? 1 : st.write_pos + 1;
  st.history[static_cast<size_t>(st.write_pos - 1)] = st.command_line;
  st.recall_pos = st.write_pos;
}

void keyboard_step(App& app) {
  State& st = app.st;
  Screen& s = app.scr();
  Services& svc = app.svc;
  st.label = 500;
  fkeys_off(app);
  st.label = 501;
  st.tnc_cursor = s.save_cursor();
  st.label = 505;
  select_command_window(app);
  s.set_colors(7, 1);
  const std::string up = key::ext(key::kUp), down = key::ext(key::kDown);
  for (;;) {
    st.label = 506;
    st.last_key = svc.read_key();
    if (st.last_key == "\t" || st.last_key == "\xaa") {
      run_buffer_viewer(app);
      st.last_key.clear();
      st.command_line = kHandledMark;
      finish_line(app);
      return;
    }
    if (st.last_key == "\x1b") {
      enter_tnc_window(app);
      show_key_list(app);
      select_command_window(app);
      st.last_key.clear();
      st.command_line = kHandledMark;
      finish_line(app);
      return;
    }
    const bool text_waiting = svc.serial_waiting() > 0;
    if (text_waiting) show_text_while_typing(app);
    if (st.command_line.size() > 65 && st.last_key == " ") st.last_key = "\r";
    if (st.last_key == "\x0c" || st.last_key == "\x0b") continue;
    st.label = 515;
    if (st.last_key == down) {
      st.command_line.clear();
      st.recall_flag = true;
      st.last_key = st.history[static_cast<size_t>(st.recall_pos - 1)];
      st.recall_pos = st.recall_pos - 1 < 1 ? 10 : st.recall_pos - 1;
    } else if (st.last_key == up) {
      st.command_line.clear();
      st.recall_flag = true;
      st.last_key = st.history[static_cast<size_t>(st.recall_pos - 1)];
      st.recall_pos = st.recall_pos + 1 > 10 ? 1 : st.recall_pos + 1;
    }
    if (!st.last_key.empty() && st.last_key != "\r") {
      if (st.last_key == "\b") {
        if (st.command_line.size() <= 1)
          st.command_line.clear();
        else
          st.command_line.pop_back();
      } else {
        st.command_line += st.last_key;
      }
      redisplay_command_line(app);
    }
    if (st.last_key != "\r" && !st.command_line.empty()) {
      // Nothing typed and nothing received in this pass: wait for either.
      if (st.last_key.empty() && !text_waiting) svc.wait();
      continue;
    }
    finish_line(app);
    return;
  }
}

}  // namespace kestav
