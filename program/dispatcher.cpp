#include "program/dispatcher.h"

#include <string_view>

#include "commands/clock_commands.h"
#include "commands/posting.h"
#include "commands/recording.h"
#include "core/flow_control.h"
#include "core/receive_buffer.h"
#include "core/windows.h"
#include "program/keyboard_step.h"
#include "views/dos_shell.h"
#include "views/help_box.h"
#include "yapp/download.h"
#include "yapp/upload.h"

namespace kestav {
namespace {

enum class Then {
  Echo,    // straight to the echo step: nothing is sent
  Send,    // on to the cut, send and echo steps
  Return,  // EXIT: return at once
};

struct LocalCommand {
  std::string_view upper, lower;
  Then then;
  void (*run)(App&);
};

void cmd_save(App& app) {
  app.st.command_line = kHandledMark;
  record_session(app);
}

void cmd_help(App& app) {
  app.st.command_line = kHandledMark;
  enter_tnc_window(app);
  show_help_box(app);
  app.scr().set_colors(14, 1);
}

void cmd_exit(App& app) {
  app.st.exit_request = true;
  enter_tnc_window(app);
  app.st.label = 600;
}

void cmd_dos(App& app) {
  app.st.command_line = kHandledMark;
  app.st.shell_command.clear();
  run_dos_shell(app);
}

void cmd_clock(App& app, void (*set_clock)(App&)) {
  app.st.command_line = kHandledMark;
  enter_tnc_window(app);
  app.scr().set_colors(15, 1);
  set_clock(app);
}

void cmd_daytime(App& app) {
  cmd_clock(app, set_kpc4_clock);
}
void cmd_datetime(App& app) {
  cmd_clock(app, set_tiny2_clock);
}
void cmd_post(App& app) {
  post_file(app);
}
void cmd_cls(App& app) {
  clear_tnc_window(app);
}

void cmd_yappd(App& app) {
  app.st.command_line = kHandledMark;
  yapp_download(app);
}

void cmd_yappu(App& app) {
  app.st.command_line = kHandledMark;
  yapp_upload(app);
}

constexpr LocalCommand kCommands[] = {
    {"SAVE", "save", Then::Echo, cmd_save},          {"??", "??", Then::Echo, cmd_help},
    {"EXIT", "exit", Then::Return, cmd_exit},        {"DOS", "dos", Then::Echo, cmd_dos},
    {"DAYTIME", "daytime", Then::Send, cmd_daytime}, {"DATETIME", "datetime", Then::Send, cmd_datetime},
    {"POST", "post", Then::Send, cmd_post},          {"CLS", "cls", Then::Send, cmd_cls},
    {"YAPPD", "yappd", Then::Send, cmd_yappd},       {"YAPPU", "yappu", Then::Send, cmd_yappu},
};

}  // namespace

void clear_tnc_window(App& app) {
  Screen& s = app.scr();
  enter_tnc_window(app);
  s.set_colors(14, 1);
  for (int i = 0; i < 26; ++i) s.newline();
  app.st.tnc_cursor = s.save_cursor();
  select_command_window(app);
}

void finish_line(App& app) {
  State& st = app.st;
  Screen& s = app.scr();
  st.label = 525;
  history_store(app);
  if (st.command_line.empty() && st.last_key != "\r") st.command_line = kHandledMark;
  s.locate(1, 1);
  s.set_cursor_visible(false);
  s.print_spaces(77);

  st.label = 530;
  bool skip_send = false;
  for (const LocalCommand& c : kCommands) {
    if (st.command_line != c.upper && st.command_line != c.lower) continue;
    c.run(app);
    if (c.then == Then::Return) return;
    if (c.then == Then::Echo) {
      skip_send = true;
      break;
    }
    // Then::Send: the later rows are compared with what the command left.
  }

  if (!skip_send) {
    st.label = 591;
    cut_receive_buffer(st.receive_buffer);
    st.label = 595;
    if (st.command_line != kHandledMark) {
      app.svc.serial_send_line(st.command_line);
      store_sent_line(st.receive_buffer, st.command_line);
    }
  }

  st.label = 599;
  enter_tnc_window(app);
  s.set_colors(7, 1);
  if (st.command_line != kHandledMark) {
    s.print(st.command_line);
    s.newline();
  }
  s.set_colors(14, 1);
  st.command_line.clear();
  st.label = 600;
  fkeys_on(app);
}

void dispatch_macro_line(App& app) {
  redisplay_command_line(app);
  finish_line(app);
}

}  // namespace kestav
