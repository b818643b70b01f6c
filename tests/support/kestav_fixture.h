// SPDX-License-Identifier: GPL-3.0-or-later
// A test fixture that runs the program against the test platform in a fresh
// temporary directory.
//
//   run()      runs the whole program (start-up, main loop, shutdown) until it
//              ends or stalls with nothing scripted left;
//   ready()    runs the program's start-up and leaves it where the main
//              loop takes over (frame drawn, serial channel open, TNC
//              window current), so a test can run the main loop or call one
//              command directly.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "core/app.h"
#include "kit/temp_dir.h"
#include "platform/services.h"
#include "support/sim_platform.h"

namespace kestav::testing {

class KestavTest : public ::testing::Test {
 public:
  // The seven header lines of KESTAV.INI for COM1 at 9600 bits per second.
  static std::string header(const std::string& model = "TINY2");

 protected:
  kit::TempDir temp{"kestav-test-"};
  const std::filesystem::path dir = temp.path();
  kit::CurrentDir in_dir{dir};
  sim::SimPlatform w;
  Services svc{w};
  App app{svc};

  void write_file(const std::string& name, const std::string& bytes) { temp.write(name, bytes); }
  std::string read_file(const std::string& name) const { return temp.read(name); }
  bool exists(const std::string& name) const { return temp.exists(name); }
  // KESTAV.INI with the default header and these body lines (CR LF each),
  // and an empty KESTAV.END.
  void write_config(const std::string& body_lines = "", const std::string& end_file = "");

  // Runs the program. Returns its exit status, or -1 when it stalled (waited
  // with nothing scheduled and no scripted action left).
  int run();
  // Runs fn as a step of the program, returning false when it stalled.
  template <class F>
  bool step(F&& fn) {
    try {
      fn();
      return true;
    } catch (const sim::SimStall&) {
      return false;
    }
  }
  // The start-up of the program: KESTAV.INI of the current folder (the
  // default header when the test wrote none), the frame, the serial
  // channel, the wake-up of the TNC and the body lines, on the virtual
  // clock. What the start-up sent is then dropped from w.sent and
  // w.sent_log, so that they hold what the test's own steps send.
  void ready();

  Screen& scr() { return svc.screen; }
  // A row of the screen as text (CP437 bytes).
  std::string row(int r) const { return svc.screen.row_text(r); }
  // A row of the TNC window (1..18).
  std::string tnc_row(int r) const { return svc.screen.row_text(3 + r); }

  // The receive buffer's text.
  std::string_view buffer() const { return app.session.receive_buffer.text(); }
  // Makes the receive buffer hold exactly this text, as received text
  // (which must then hold no BEL, LF, VT or FF).
  void set_buffer(std::string_view text) {
    app.session.receive_buffer.clear();
    app.session.receive_buffer.add_received(text);
    ASSERT_EQ(buffer(), text) << "a receive buffer never holds BEL, LF, VT or FF";
  }
};

// Writes KESTAV.INI with the default header of this model into the current
// folder, unless one is there.
void write_start_config(const std::string& model = "TINY2");

// Runs the program's start-up (start_up: KESTAV.INI of the current folder,
// the frame, the serial channel, the wake-up, the body lines) and leaves it
// between lines, as the main loop gets it. What ready() does, for programs
// that are not the fixture's own.
void start_between_lines(App& app);

}  // namespace kestav::testing
