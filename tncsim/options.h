// SPDX-License-Identifier: GPL-3.0-or-later
// Command-line options of tncsim.
#pragma once

#include <string>
#include <vector>

namespace tncsim {

struct Options {
  std::string link;               // --link PATH: symlink to the pty slave
  std::string dir = ".";          // --dir DIR: the station's folder
  std::string log;                // --log FILE
  std::string call = "MBOX";      // --call CALL: the station's callsign
  std::string mycall = "NOCALL";  // --mycall CALL: the TNC's callsign at start
  long baud = 1200;               // --baud N, 0 = unlimited
  long buffer = 1000;             // --buffer N: XOFF mark
  long line = 0;                  // --line N: serial line speed, 0 = as fast as the pty
  bool connected = false;         // --connected
  long exit_with_pid = 0;         // --exit-with-pid PID
  std::string agw;                // --agw HOST[:PORT]: the station as Dire Wolf's client
  std::string agw_host;           //   its host
  int agw_port = 8000;            //   and port
  bool help = false;              // --help
  bool version = false;           // --version
};

struct ParsedOptions {
  Options options;
  std::string error;  // empty when the arguments were good
};

ParsedOptions parse_options(const std::vector<std::string>& args);
std::string usage();

}  // namespace tncsim
