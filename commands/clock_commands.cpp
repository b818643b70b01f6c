// SPDX-License-Identifier: GPL-3.0-or-later
// The clock command: "DAYTIME " and YYMMDDhhmm, with the seconds ss for the
// KPC-4. The time is read after the date and rounded to the nearest second,
// so from 23:59:59.5 the command carries the ending day's date with 0000.
#include "commands/clock_commands.h"

namespace kestav {
namespace {

std::string clock_command(App& app, bool seconds) {
  const std::string d = app.svc.clock.date();  // MM-DD-YYYY
  const std::string t = app.svc.clock.time();  // HH:MM:SS
  std::string c =
      "DAYTIME " + d.substr(8, 2) + d.substr(0, 2) + d.substr(3, 2) + t.substr(0, 2) + t.substr(3, 2);
  if (seconds) c += t.substr(6, 2);
  return c;
}

}  // namespace

std::string set_kpc4_clock(App& app) {
  Screen& s = app.scr();
  std::string command = clock_command(app, true);
  s.newline();
  s.set_colors(colour::kTyped);
  s.print(command);
  s.print(" has been sent to your TNC.");
  s.newline();
  s.set_colors(colour::kReceived);
  return command;
}

std::string set_tiny2_clock(App& app) {
  Screen& s = app.scr();
  std::string command = clock_command(app, false);
  s.newline();
  s.print(command);
  s.print(" has been sent to your TINY2.");
  s.newline();
  return command;
}

}  // namespace kestav
