// SPDX-License-Identifier: GPL-3.0-or-later
#include "program/dispatcher.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "commands/clock_commands.h"
#include "commands/posting.h"
#include "commands/recording.h"
#include "core/dos_shell.h"
#include "core/flow_control.h"
#include "core/windows.h"
#include "program/keyboard_step.h"
#include "views/help_box.h"
#include "yapp/download.h"
#include "yapp/upload.h"

namespace kestav {
namespace {

// Line labels of the finishing steps.
constexpr int kLabelStore = 525, kLabelCompare = 530, kLabelCut = 591, kLabelSend = 595, kLabelEcho = 599;
constexpr int kLabelDone = 600;

// What the finishing steps do once a line's command has run: a value the
// command returns, never a mark left in the command line.
struct Outcome {
  enum class Next {
    Echo,  // on to the echo step: the receive buffer is not cut, nothing is sent
    Send,  // the receive buffer cut, then the line, if there is one, sent, recorded and echoed
    End,   // EXIT: return at once, the function-key events still off
  };
  Next next;
  std::optional<std::string> line;  // none: nothing is sent or echoed

  static Outcome echo() { return {Next::Echo, std::nullopt}; }
  static Outcome send(std::optional<std::string> line) { return {Next::Send, std::move(line)}; }
  static Outcome end() { return {Next::End, std::nullopt}; }
};

struct LocalCommand {
  std::string_view upper, lower;
  Outcome (*run)(App&, const std::string& word);
  bool keeps_word = false;  // the word stays in the command line while it runs, and after
};

Outcome cmd_save(App& app, const std::string&) {
  record_session(app);
  return Outcome::echo();
}

Outcome cmd_help(App& app, const std::string&) {
  enter_tnc_window(app);
  show_help_box(app);
  app.scr().set_colors(colour::kReceived);
  return Outcome::echo();
}

Outcome cmd_exit(App& app, const std::string&) {
  app.exit_request = true;
  enter_tnc_window(app);
  app.label = kLabelDone;
  return Outcome::end();
}

Outcome cmd_dos(App& app, const std::string&) {
  run_dos_shell(app, "");
  return Outcome::echo();
}

Outcome cmd_clock(App& app, std::string (*set_clock)(App&)) {
  enter_tnc_window(app);
  app.scr().set_colors(colour::kFrame);
  return Outcome::send(set_clock(app));
}

Outcome cmd_daytime(App& app, const std::string&) {
  return cmd_clock(app, set_kpc4_clock);
}
Outcome cmd_datetime(App& app, const std::string&) {
  return cmd_clock(app, set_tiny2_clock);
}
Outcome cmd_post(App& app, const std::string&) {
  post_file(app);
  return Outcome::send(std::nullopt);
}
// The word itself goes on to the TNC and is echoed in the cleared window.
Outcome cmd_cls(App& app, const std::string& word) {
  clear_tnc_window(app);
  return Outcome::send(word);
}

Outcome cmd_yappd(App& app, const std::string&) {
  yapp_download(app);
  return Outcome::send(std::nullopt);
}

// An upload that went through its closing sequence is followed by one CR
// alone, as an empty line typed: sent, recorded and echoed.
Outcome cmd_yappu(App& app, const std::string&) {
  const bool closed = yapp_upload(app);
  return Outcome::send(closed ? std::optional<std::string>("") : std::nullopt);
}

constexpr LocalCommand kCommands[] = {
    {"SAVE", "save", cmd_save},          {"??", "??", cmd_help},
    {"EXIT", "exit", cmd_exit, true},    {"DOS", "dos", cmd_dos},
    {"DAYTIME", "daytime", cmd_daytime}, {"DATETIME", "datetime", cmd_datetime},
    {"POST", "post", cmd_post},          {"CLS", "cls", cmd_cls},
    {"YAPPD", "yappd", cmd_yappd},       {"YAPPU", "yappu", cmd_yappu},
};

// Runs the local command the line names, or passes the line on to be sent.
// The command's word has been dealt with once it runs: what is left in the
// command line is sent again by a restart, and the word is not (EXIT keeps
// it, ending the program).
Outcome run_line(App& app, const std::string& line) {
  for (const LocalCommand& c : kCommands) {
    if (line != c.upper && line != c.lower) continue;
    const std::string word = line;
    if (!c.keeps_word) line_dealt_with(app);
    return c.run(app, word);
  }
  return Outcome::send(line);
}

}  // namespace

void clear_tnc_window(App& app) {
  Screen& s = app.scr();
  enter_tnc_window(app);
  s.set_colors(colour::kReceived);
  for (int i = 0; i < 26; ++i) s.newline();
  save_tnc_cursor(app);
  select_command_window(app);
}

void finish_line(App& app) {
  Screen& s = app.scr();
  app.label = kLabelStore;
  history_store(app);
  const bool no_line = is_no_line(app);
  s.locate(1, 1);
  s.set_cursor_visible(false);
  s.print_spaces(77);

  app.label = kLabelCompare;
  const Outcome outcome = no_line ? Outcome::send(std::nullopt) : run_line(app, app.session.command_line);
  if (outcome.next == Outcome::Next::End) return;

  if (outcome.next == Outcome::Next::Send) {
    app.label = kLabelCut;
    app.session.receive_buffer.cut();
    app.label = kLabelSend;
    if (outcome.line) {
      app.svc.serial.send_line(*outcome.line);
      app.session.receive_buffer.add_sent_line(*outcome.line);
    }
  }

  app.label = kLabelEcho;
  enter_tnc_window(app);
  s.set_colors(colour::kTyped);
  if (outcome.line) {
    print_text(s, *outcome.line, app.code_page());
    s.newline();
  }
  s.set_colors(colour::kReceived);
  line_dealt_with(app);
  app.label = kLabelDone;
  fkeys_on(app);
}

void dispatch_macro_line(App& app, const std::string& line) {
  put_macro_line(app, line);
  finish_line(app);
  line_dealt_with(app);
}

}  // namespace kestav
