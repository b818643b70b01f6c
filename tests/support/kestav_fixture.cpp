// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/kestav_fixture.h"

#include <fstream>

#include "core/windows.h"
#include "program/startup.h"

namespace kestav::testing {

std::string KestavTest::header(const std::string& model) {
  return "COM1\r\n9600\r\nN\r\n8\r\n1\r\nCS0\r\n" + model + "\r\n";
}

void KestavTest::write_config(const std::string& body_lines, const std::string& end_file) {
  write_file("KESTAV.INI", header() + body_lines);
  write_file("KESTAV.END", end_file);
}

int KestavTest::run() {
  try {
    return run_program(app);
  } catch (const sim::SimStall&) {
    return -1;
  }
}

void write_start_config(const std::string& model) {
  if (std::filesystem::exists("KESTAV.INI")) return;
  std::ofstream("KESTAV.INI", std::ios::binary) << KestavTest::header(model);
}

void start_between_lines(App& app) {
  start_up(app);
  // The keyboard step saves the TNC window's cursor first of all; a command
  // called straight from a test finds it where the start-up left it.
  save_tnc_cursor(app);
}

void KestavTest::ready() {
  write_start_config();
  start_between_lines(app);
  w.sent.clear();
  w.sent_log.clear();
}

}  // namespace kestav::testing
