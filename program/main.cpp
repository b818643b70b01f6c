// SPDX-License-Identifier: GPL-3.0-or-later
// kestav: a terminal program for packet-radio stations.
//
// Takes no arguments in normal use: the configuration is KESTAV.INI in the
// current directory and the serial port COMn is the device named by the
// environment variable KESTAV_COMn; KESTAV_CHARSET names the station's code
// page. --log FILE (or KESTAV_LOG) keeps a log of the whole session.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agw/agw_port.h"
#include "core/session_log.h"
#include "platform/code_page.h"
#include "platform/curses_console.h"
#include "platform/posix_platform.h"
#include "program/startup.h"

namespace {

void usage(std::FILE* out) {
  std::fputs(
      "usage: kestav\n"
      "A terminal program for a packet-radio TNC on a serial port.\n"
      "Reads KESTAV.INI in the current directory; COM1..COM4 are the devices\n"
      "named by KESTAV_COM1..KESTAV_COM4 (default /dev/ttyS0../dev/ttyS3).\n"
      "Keys: CTRL-\\ ends the program at once; ?? shows help.\n"
      "  --log FILE  append the whole session to FILE, each line with its local\n"
      "              date and time and its direction (also KESTAV_LOG=FILE)\n"
      "  --help      this text\n"
      "  --version   the version\n"
      "Environment:\n"
      "  KESTAV_COM1..KESTAV_COM4  the device (or tcp:HOST:PORT, rfc2217:HOST:PORT) of COMn\n"
      "  KESTAV_CHARSET            the station's code page: cp437 (the default: every\n"
      "                            byte its code page 437 glyph), utf-8 or latin1;\n"
      "                            received text is shown and typed text sent in it\n"
      "  KESTAV_LOG                the session log's file, as --log names it\n",
      out);
}

// The station's code page from KESTAV_CHARSET; unset or empty is code page
// 437. An unknown name ends the program before it starts.
std::optional<kestav::CodePage> charset_from_environment() {
  const char* v = std::getenv("KESTAV_CHARSET");
  if (!v || !*v) return kestav::CodePage::Cp437;
  if (auto cp = kestav::code_page_named(v)) return cp;
  std::fprintf(
      stderr, "kestav: KESTAV_CHARSET=%s is no code page kestav knows: set it to %s, or unset it for cp437\n",
      v, kestav::kCodePageNames);
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::string> log_name;
  if (const char* env = std::getenv("KESTAV_LOG"); env && *env) log_name = env;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      usage(stdout);
      return 0;
    }
    if (arg == "--version") {
      std::printf(
          "kestav %s (%s build)\n"
          "Copyright (C) 2026 the kestav developers.\n"
          "License GPLv3+: GNU GPL version 3 or later <https://gnu.org/licenses/gpl.html>.\n"
          "This is free software: you are free to change and redistribute it.\n"
          "There is NO WARRANTY, to the extent permitted by law.\n",
          KESTAV_VERSION, KESTAV_CPU_CODED);
      return 0;
    }
    if (arg == "--log" || arg.starts_with("--log=")) {
      std::string name = arg == "--log" ? (i + 1 < argc ? argv[++i] : "") : std::string(arg.substr(6));
      if (name.empty()) {
        std::fprintf(stderr, "kestav: --log needs the name of the log file (see kestav --help)\n");
        return 2;
      }
      log_name = std::move(name);
      continue;
    }
    std::fprintf(stderr, "kestav: unexpected argument '%s' (see kestav --help)\n", argv[i]);
    return 2;
  }
  const std::optional<kestav::CodePage> code_page = charset_from_environment();
  if (!code_page) return 2;
  // The log is opened before the terminal is taken, so that a log that
  // cannot be kept ends the program before it starts, in words.
  kestav::PosixClock wall_clock;
  kestav::SessionLog log;
  if (log_name) {
    try {
      log.open(*log_name, wall_clock);
    } catch (const kestav::KError& e) {
      std::fprintf(stderr, "kestav: no session log: %s\n", kestav::error_words(e).c_str());
      return 2;
    }
  }
  int status = 0;
  const char* farewell_note = nullptr;
  std::vector<std::string> error_lines;
  {
    kestav::CursesConsole console;
    kestav::PosixPlatform platform(console);
    platform.add_port_kind(kestav::NetProtocol::Agw, kestav::agw_port_kind());
    kestav::Services svc(platform);
    kestav::App app(svc);
    app.log = std::move(log);
    console.set_code_page(*code_page);
    app.use_code_page(*code_page);
    app.log.note("kestav " KESTAV_VERSION " started");
    try {
      status = kestav::run_program(app);
    } catch (const kestav::BreakOrSignal& e) {
      status = e.signal ? 128 + e.signal : 0;
      farewell_note = e.signal ? "kestav: ended by a signal" : "kestav: ended by the break key";
    }
    try {
      svc.close_all();
    } catch (...) {
    }
    app.log.note(farewell_note ? farewell_note + std::strlen("kestav: ") : "kestav ended");
    app.log.close();
    console.finish(svc.screen);
    error_lines = platform.error_log().lines();
    if (std::optional<kestav::KError> f = app.log.take_failure())
      error_lines.push_back("kestav: the session log stopped: " + kestav::error_words(*f));
  }
  // Below the last screen: each error reported during the run, in words.
  for (const std::string& line : error_lines) std::fprintf(stderr, "%s\n", line.c_str());
  if (farewell_note) std::fprintf(stderr, "%s\n", farewell_note);
  return status;
}
