// SPDX-License-Identifier: GPL-3.0-or-later
// The App: the services and the state the whole program shares, grouped by
// who changes it and how long it lives.
//
// All routines of the program take an App& and read or change this one
// object; nothing of it lives in globals. What belongs to one command alone
// (its file name and position, the byte in hand, its screen copy, its
// handshake flags) lives in that command, not here.
//
// Lifetimes:
//   config        read afresh at every start (the header, macros, labels)
//   session       survives a restart: the command line, the history ring,
//                 the receive buffer
//   editor        the keyboard step's line editing
//   flow          flow control and the stop request of a running command
//   errors        the error handler's own bookkeeping
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "core/receive_buffer.h"
#include "core/session_log.h"
#include "platform/code_page.h"
#include "platform/screen.h"
#include "platform/services.h"

namespace kestav {

// Settings read from KESTAV.INI: the seven header values and what they give,
// then the macros and labels of the body.
struct Config {
  std::string port_name;  // "COM1".."COM4"
  std::string speed, parity, data_bits, stop_bits, extra, model;
  std::string line_settings;  // COM1:9600,N,8,1,LF
  std::string descriptor;     // line settings and the model's options
  std::array<std::string, 12> macros;
  std::array<std::string, 12> labels;
};

// The command history: ten entries in a ring. The entries survive a
// restart; the positions start again (first store goes to entry 1, the
// first recall shows entry 1).
struct History {
  static constexpr int kEntries = 10;
  std::array<std::string, kEntries> entries;  // entries 1..10 at [0..9]
  int write_pos = 0;                          // the entry stored last, 0 before any
  int recall_pos = 1;                         // the entry the next arrow key shows

  void restart_positions() {
    write_pos = 0;
    recall_pos = 1;
  }
  // Stores a line in the entry after the last one stored, entry 1 after
  // entry 10; the next recall starts there.
  void store(const std::string& line) {
    write_pos = write_pos % kEntries + 1;
    entries[static_cast<size_t>(write_pos - 1)] = line;
    recall_pos = write_pos;
  }
  // The entry at the recall position; the position then moves one back
  // (Down arrow) or on (Up arrow), round the ring.
  std::string recall_back() {
    std::string e = entries[static_cast<size_t>(recall_pos - 1)];
    recall_pos = recall_pos == 1 ? kEntries : recall_pos - 1;
    return e;
  }
  std::string recall_on() {
    std::string e = entries[static_cast<size_t>(recall_pos - 1)];
    recall_pos = recall_pos % kEntries + 1;
    return e;
  }
};

// What a restart keeps.
struct Session {
  std::string command_line;  // typed, or a macro's line; only the keyboard step changes it
  History history;
  ReceiveBuffer receive_buffer;  // received text and sent lines
};

// The keyboard step's line editing.
struct LineEditor {
  std::string last_key;      // "", one character, or CHR 0 and a scan code
  bool recall_flag = false;  // the line came from the history: not stored again
};

// Flow control and the stop request of a running command.
struct FlowState {
  bool paused = false;          // the TNC said XOFF and no XON yet (core/flow_control.h)
  bool stop_requested = false;  // CTRL-B asked the running command to stop (core/abort_check.h)
};

// The error handler's bookkeeping (core/error_handler.cpp).
struct ErrorHandlerState {
  // Guards against a step that fails the same way for ever.
  int repeat_label = -1;
  int repeat_count = 0;
  bool in_handler = false;
};

// The TNC's break character: puts the TNC into command mode.
inline constexpr char kBreakChar = 3;

struct App;

// Routines of the program that the features below it call without naming
// it: the macros hand their lines to the dispatcher. The program installs
// them at start-up.
struct ProgramHooks {
  void (*dispatch_line)(App&, const std::string& line) = nullptr;  // shows a macro's line, then finishes it
};

struct App {
  explicit App(Services& s) : svc(s) {
    svc.serial.on_line_sent([this](std::string_view line) { log.sent_line(line); });
  }
  App(const App&) = delete;
  App& operator=(const App&) = delete;
  Services& svc;
  Screen& scr() { return svc.screen; }

  Config config;
  Session session;
  LineEditor editor;
  FlowState flow;
  ErrorHandlerState errors;
  ProgramHooks hooks;
  SessionLog log;  // off unless the user asked for one

  int label = 0;              // current line label, reported with every error
  bool exit_request = false;  // set by EXIT; ends the main loop
  std::string start_dir;      // the directory the program started in
  // Where text goes on when the TNC window is next entered; changed by
  // core/windows.h alone.
  SavedCursor tnc_cursor;

  // The TNC window's decoder of received text: a character cut off between
  // two reads waits here. Written by the received-text display alone.
  TextDecoder tnc_decoder{CodePage::Cp437};

  // The station's code page (KESTAV_CHARSET), fixed for the run: received
  // text is shown in it, typed text is sent in it. Set here alone; the
  // decoders and the log learn it here.
  void use_code_page(CodePage cp) {
    code_page_ = cp;
    tnc_decoder = TextDecoder(cp);
    log.set_code_page(cp);
  }
  CodePage code_page() const { return code_page_; }

 private:
  CodePage code_page_ = CodePage::Cp437;
};

}  // namespace kestav
