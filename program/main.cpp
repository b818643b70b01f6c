// kestav: a terminal program for packet-radio stations.
//
// Takes no arguments in normal use: the configuration is KESTAV.INI in the
// current directory and the serial port COMn is the device named by the
// environment variable KESTAV_COMn.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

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
      "  --help     this text\n"
      "  --version  the version\n",
      out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
      usage(stdout);
      return 0;
    }
    if (std::strcmp(argv[1], "--version") == 0) {
      std::printf(
          "kestav %s (%s build)\n"
          "Copyright (C) 2026 the kestav developers.\n"
          "License GPLv3+: GNU GPL version 3 or later <https://gnu.org/licenses/gpl.html>.\n"
          "This is free software: you are free to change and redistribute it.\n"
          "There is NO WARRANTY, to the extent permitted by law.\n",
          KESTAV_VERSION, KESTAV_CPU_CODED);
      return 0;
    }
    std::fprintf(stderr, "kestav: unexpected argument '%s' (kestav takes no arguments; see kestav --help)\n",
                 argv[1]);
    return 2;
  }
  int status = 0;
  const char* farewell_note = nullptr;
  std::vector<std::string> error_lines;
  {
    kestav::CursesConsole console;
    kestav::PosixPlatform platform(console);
    kestav::Services svc(platform);
    kestav::App app(svc);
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
    console.finish(svc.screen);
    error_lines = platform.error_log().lines();
  }
  // Below the last screen: each error reported during the run, in words.
  for (const std::string& line : error_lines) std::fprintf(stderr, "%s\n", line.c_str());
  if (farewell_note) std::fprintf(stderr, "%s\n", farewell_note);
  return status;
}
