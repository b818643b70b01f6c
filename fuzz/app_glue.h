// SPDX-License-Identifier: GPL-3.0-or-later
// What the program-level fuzz targets need of the program itself: reading a
// configuration file, and running the whole program, each on the test
// platform in the current directory. Everything that names the program's
// state and routines is in app_glue.cpp, so that the targets do not change
// when the program's own layout does.
#pragma once

#include <array>
#include <functional>
#include <string>

#include "platform/screen.h"
#include "support/sim_platform.h"

namespace kestav::fuzz {

struct ConfigReading {
  enum Outcome {
    Read,     // header and body read, serial channel opened
    Refused,  // a header value is wrong: the message is on the screen
    Failed,   // an error code (short file, bad descriptor, ...)
  } outcome = Read;
  int label = 0;  // line label when the reading ended
  int error = 0;  // the code, when Failed
  bool header_read = false;
  // The header values (upper case where the reader folds them).
  std::string port_name, speed, parity, data_bits, stop_bits, extra, model, descriptor;
  int64_t body_start = 0;  // 1-based position of the first body byte
  std::array<std::string, 12> macros, labels;
  Screen screen;
};

// Reads KESTAV.INI as start-up does: the header, the screen frame, the serial
// channel, then the body lines (macros, labels, TNC initialisation lines).
ConfigReading read_configuration(sim::SimPlatform& w);

struct ProgramRun {
  enum Outcome {
    Returned,  // the program ended by itself, with status
    Ended,     // the break key or a signal ended it (status: the signal, 0 for the key)
    Stalled,   // it waited for input with none left to come
  } outcome = Returned;
  int status = 0;
};

// Runs the whole program (start-up, main loop, shutdown) until it ends or
// stalls, then calls ended and closes what it left open, as main does.
ProgramRun run_whole_program(sim::SimPlatform& w, const std::function<void()>& ended = {});

}  // namespace kestav::fuzz
