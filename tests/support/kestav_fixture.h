// A test fixture that runs the program against the test platform in a fresh
// temporary directory.
//
//   run()      runs the whole program (start-up, main loop, shutdown) until it
//              ends or stalls with nothing scripted left;
//   ready()    puts the program in the state the main loop leaves between
//              lines (frame drawn, serial channel open, TNC window current),
//              so a test can call one command directly.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/app.h"
#include "platform/services.h"
#include "support/sim_platform.h"

namespace kestav::testing {

class KestavTest : public ::testing::Test {
 protected:
  KestavTest();
  ~KestavTest() override;

  sim::SimPlatform w;
  Services svc{w};
  App app{svc};
  std::filesystem::path dir;

  static std::string header(const std::string& model = "TINY2");
  void write_file(const std::string& name, const std::string& bytes);
  std::string read_file(const std::string& name) const;
  bool exists(const std::string& name) const;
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
  void ready();

  Screen& scr() { return svc.screen; }
  // A row of the screen as text (CP437 bytes).
  std::string row(int r) const { return svc.screen.row_text(r); }
  // A row of the TNC window (1..18).
  std::string tnc_row(int r) const { return svc.screen.row_text(3 + r); }

 private:
  std::filesystem::path old_;
};

// Puts a program on a test platform in the state the main loop leaves
// between lines: frame drawn, serial channel open, TNC window current,
// function keys bound to nothing and on. What ready() does, for programs
// that are not the fixture's own.
void put_between_lines(App& app, const std::string& start_dir, const std::string& model = "TINY2");

}  // namespace kestav::testing
