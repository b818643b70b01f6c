#include "program/dispatcher.h"

#include <string_view>

#include "commands/clock_commands.h"
#include "commands/posting.h"
#include "commands/recording.h"
#include "core/flow_control.h"
#include "core/windows.h"
#include "program/keyboard_step.h"
#include "views/dos_shell.h"
#include "views/help_box.h"
#include "yapp/download.h"
#include "yapp/upload.h"

namespace kestav {
namespace {

// Line labels of the finishing steps.
constexpr int kLabelStore = 525, kLabelCompare = 530, kLabelCut = 591, kLabelSend = 595, kLabelEcho = 599;
constexpr int kLabelDone = 600;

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
  app.session.command_line = kHandledMark;
  record_session(app);
}

void cmd_help(App& app) {
  app.session.command_line = kHandledMark;
  enter_tnc_window(app);
  show_help_box(app);
  app.scr().set_colors(14, 1);
}

void cmd_exit(App& app) {
  app.exit_request = true;
  enter_tnc_window(app);
  app.label = kLabelDone;
}

void cmd_dos(App& app) {
  app.session.command_line = kHandledMark;
  run_dos_shell(app, "");
}

void cmd_clock(App& app, void (*set_clock)(App&)) {
  app.session.command_line = kHandledMark;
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
  app.session.command_line = kHandledMark;
  yapp_download(app);
}

void cmd_yappu(App& app) {
  app.session.command_line = kHandledMark;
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
  app.tnc_cursor = s.save_cursor();
  select_command_window(app);
}

void finish_line(App& app) {
  Screen& s = app.scr();
  std::string& line = app.session.command_line;
  app.label = kLabelStore;
  history_store(app);
  if (line.empty() && app.editor.last_key != "\r") line = kHandledMark;
  s.locate(1, 1);
  s.set_cursor_visible(false);
  s.print_spaces(77);

  app.label = kLabelCompare;
  bool skip_send = false;
  for (const LocalCommand& c : kCommands) {
    if (line != c.upper && line != c.lower) continue;
    c.run(app);
    if (c.then == Then::Return) return;
    if (c.then == Then::Echo) {
      skip_send = true;
      break;
    }
    // Then::Send: the later rows are compared with what the command left.
  }

  if (!skip_send) {
    app.label = kLabelCut;
    app.session.receive_buffer.cut();
    app.label = kLabelSend;
    if (line != kHandledMark) {
      app.svc.serial_send_line(line);
      app.session.receive_buffer.add_sent_line(line);
    }
  }

  app.label = kLabelEcho;
  enter_tnc_window(app);
  s.set_colors(7, 1);
  if (line != kHandledMark) {
    s.print(line);
    s.newline();
  }
  s.set_colors(14, 1);
  line.clear();
  app.label = kLabelDone;
  fkeys_on(app);
}

void dispatch_macro_line(App& app) {
  redisplay_command_line(app);
  finish_line(app);
}

}  // namespace kestav
