// The program-wide state that every subsystem shares, and the App context
// that bundles it with the services.
//
// All routines of the program take an App& and read or change this one
// object; nothing of it lives in globals. What survives a restart (the
// command line, the history, the receive buffer) is simply not reset by the
// start-up sequence.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/screen.h"
#include "platform/services.h"

namespace kestav {

// Settings read from the configuration header.
struct Config {
  std::string port_name;  // "COM1".."COM4"
  int port_number = 0;    // 1..4
  std::string speed, parity, data_bits, stop_bits, extra, model;
  std::string line_settings;  // COM1:9600,N,8,1,LF
  std::string descriptor;     // line settings and the model's options
};

struct State {
  Config config;
  int label = 0;  // current line label, reported with every error

  char break_char = 3;  // puts the TNC into command mode
  std::array<uint8_t, 6> box{200, 205, 188, 201, 187, 186};

  // Command line and keyboard step.
  std::string command_line;
  std::string last_key;
  SavedCursor tnc_cursor;
  SavedCursor command_cursor;
  std::array<std::string, 10> history;  // entries 1..10 at [0..9]
  int write_pos = 0;
  int recall_pos = 1;
  bool recall_flag = false;
  bool exit_request = false;

  // XON/XOFF handler.
  bool paused = false;
  std::string last_flow_byte;

  std::string start_dir;
  std::string receive_buffer;

  // Function keys F1..F12.
  std::array<std::string, 12> macros;
  std::array<std::string, 12> labels;
  std::string shell_command;

  // Shared by the commands.
  std::string file_name;      // posting and recording; the error handler replaces it
  std::string transfer_name;  // YAPP transfers
  int command_state = 0;      // 2 = stop requested
  int64_t file_position = 0;
  std::string current_byte;
  ScreenImage screen_copy{};

  // Guards the error handler against a step that fails the same way for ever.
  int repeat_label = -1;
  int repeat_count = 0;
  bool in_error_handler = false;
};

inline constexpr char kHandledMark[] = "\x01";

struct App;

// Routines of the program that the features below it call without naming
// it: the macros hand their lines to the dispatcher and their DOS commands
// to the shell. The program installs them at start-up.
struct ProgramHooks {
  void (*dispatch_line)(App&) = nullptr;  // shows the command line, then finishes it
  void (*run_shell)(App&) = nullptr;      // runs the shell command
};

struct App {
  explicit App(Services& s) : svc(s) {}
  Services& svc;
  Screen& scr() { return svc.screen; }
  State st;
  ProgramHooks hooks;
};

}  // namespace kestav
