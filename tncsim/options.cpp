// SPDX-License-Identifier: GPL-3.0-or-later
#include "tncsim/options.h"

#include <cerrno>
#include <cstdlib>

#include "tnc/interpreter.h"
#include "tncsim/radio.h"

namespace tncsim {
namespace {

// Turns the command line into Options or an error text. parse_options() goes through the arguments
// in order, splits --name=value and fetches each value through one helper; numbers then go through
// parse_long() and the AGW address through parse_host_port(). The first bad argument ends the
// parse with `error` set and the options half filled, so the caller must test `error` first.
// Whether the options given fit together is checked after the last argument, so their order does
// not matter.
bool parse_long(const std::string& s, long lo, long hi, long& out) {
  if (s.empty()) return false;
  // strtol() sets errno on overflow but does not clear it on success, so an older error would look
  // like an overflow.
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(s.c_str(), &end, 10);
  // The whole text must be a number: "12x" stops at the x and is refused. `out` is left alone on
  // failure, so an option keeps its old value.
  if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
  out = v;
  return true;
}

}  // namespace

std::string usage() {
  // Defaults and limits are written out by hand in this text, so a change to one in the code must
  // be made here too.
  return "Usage: tncsim [options]\n"
         "A simulated TNC with a mailbox station at the other end of its radio link,\n"
         "on a pseudo-terminal. Prints the pty slave's name (for KESTAV_COM1).\n"
         "\n"
         "  --link PATH          also make PATH a symbolic link to the pty slave\n"
         "  --dir DIR            the station's folder of files (default .);\n"
         "                       received files and received.txt land there\n"
         "  --baud N             radio link speed in bit/s (default 1200; 0 = unlimited)\n"
         "  --buffer N           send XOFF at N untransmitted bytes, XON below N/5 (default 1000)\n"
         "  --line N             serial line speed in bit/s: the computer's bytes are taken\n"
         "                       as a UART receives them, 10 bits a byte (default 0: as\n"
         "                       fast as the pty gives them)\n"
         "  --call CALL          the station's callsign (default MBOX)\n"
         "  --mycall CALL        the TNC's own callsign at start (default NOCALL)\n"
         "  --connected          start connected to the station, in converse mode\n"
         "  --log FILE           append a log of every byte, both directions, to FILE\n"
         "  --exit-with-pid PID  end when process PID ends\n"
         "  --agw HOST[:PORT]    no TNC and no pty: the station is a client of Dire Wolf's\n"
         "                       AGW server (PORT 8000 if left out), registers --call\n"
         "                       and takes the stations that connect to it; prints\n"
         "                       \"CALL registered at HOST:PORT\" once Dire Wolf has\n"
         "                       accepted the call (--dir, --call, --log and\n"
         "                       --exit-with-pid apply; the TNC's options do not)\n"
         "  --help               this text\n"
         "  --version            the version\n"
         "\n"
         "tncsim keeps running when the pty is closed and opened again; it ends on\n"
         "SIGTERM, SIGHUP or SIGINT, or with the process named by --exit-with-pid.\n"
         "With --agw it ends also when Dire Wolf closes the connection (status 1).\n";
}

// HOST:PORT, HOST alone (port 8000), [v6-address]:PORT or [v6-address].
bool parse_host_port(const std::string& text, std::string& host, int& port) {
  std::string rest;
  // An IPv6 address has colons of its own, so the brackets are needed to tell it from the port.
  if (!text.empty() && text[0] == '[') {
    const size_t close = text.find(']');
    if (close == std::string::npos) return false;
    // For "[::1]:8001" the bracket closes at index 4, so the host is the 3 characters "::1" and
    // `rest` is ":8001".
    host = text.substr(1, close - 1);
    rest = text.substr(close + 1);
    if (!rest.empty() && rest[0] != ':') return false;
  } else {
    const size_t colon = text.find(':');
    // Splits at the first colon, or takes the whole text if there is none. An IPv6 address without
    // brackets is refused: "::1" leaves no host, and "fe80::1" leaves ":1" as the port, which is
    // no number.
    host = text.substr(0, colon);
    rest = colon == std::string::npos ? "" : text.substr(colon);
  }
  if (host.empty()) return false;
  // `port` is not touched, so the caller's value stands as the default.
  if (rest.empty()) return true;
  long p = 0;
  // In both branches a non-empty `rest` starts with the colon, which is skipped here. "host:"
  // leaves an empty number and is refused.
  if (!parse_long(rest.substr(1), 1, 65535, p)) return false;
  port = static_cast<int>(p);
  return true;
}

ParsedOptions parse_options(const std::vector<std::string>& args) {
  ParsedOptions r;
  Options& o = r.options;
  // Only the last such option is kept, which is enough for the message at the end.
  std::string tnc_option;  // one of the options of the TNC and its pty, if given
  for (size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i], value;
    bool has_value = false;
    // Only arguments that start with "--" are split, and at the first '=': "--log=a=b" gives the
    // value "a=b".
    if (const size_t eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      has_value = true;
    }
    auto take = [&]() -> bool {
      // "--dir=" counts as having a value, an empty one, so the next argument is not used up.
      if (has_value) return true;
      if (i + 1 >= args.size()) {
        r.error = name + " needs a value";
        return false;
      }
      // Moves the outer loop's index past the value. The next argument is taken whatever it looks
      // like: "--dir --help" names a folder "--help".
      value = args[++i];
      return true;
    };
    auto flag = [&]() -> bool {
      // "--help=x" is an error, not a flag with its value ignored.
      if (has_value) r.error = name + " takes no value";
      return !has_value;
    };
    if (name == "--help" || name == "-h") {
      if (!flag()) return r;
      o.help = true;
    } else if (name == "--version") {
      if (!flag()) return r;
      o.version = true;
    } else if (name == "--connected") {
      if (!flag()) return r;
      o.connected = true;
      tnc_option = name;
    } else if (name == "--agw") {
      if (!take()) return r;
      if (!parse_host_port(value, o.agw_host, o.agw_port)) {
        r.error = "--agw: HOST or HOST:PORT: " + value;
        return r;
      }
      // The text is kept beside the parsed host and port because a non-empty `agw` is what selects
      // the AGW mode, here and in main().
      o.agw = value;
    } else if (name == "--link") {
      if (!take()) return r;
      o.link = value;
      tnc_option = name;
    } else if (name == "--dir") {
      if (!take()) return r;
      o.dir = value;
    } else if (name == "--log") {
      if (!take()) return r;
      o.log = value;
    } else if (name == "--call" || name == "--mycall") {
      if (!take()) return r;
      // What is stored is the normalized form, not the text as typed.
      auto call = tnc::normalize_call(value);
      if (!call) {
        r.error = name + ": not a callsign: " + value;
        return r;
      }
      (name == "--call" ? o.call : o.mycall) = *call;
      // --call applies in both modes, so only --mycall counts as an option of the simulated TNC.
      if (name == "--mycall") tnc_option = name;
    } else if (name == "--baud") {
      if (!take()) return r;
      // The limit in the message comes from the same constant, so the two cannot drift apart.
      if (!parse_long(value, 0, Pacer::kMaxBaud, o.baud)) {
        r.error = "--baud: a number from 0 to " + std::to_string(Pacer::kMaxBaud) + ": " + value;
        return r;
      }
      tnc_option = name;
    } else if (name == "--line") {
      if (!take()) return r;
      if (!parse_long(value, 0, Pacer::kMaxBaud, o.line)) {
        r.error = "--line: a number from 0 to " + std::to_string(Pacer::kMaxBaud) + ": " + value;
        return r;
      }
      tnc_option = name;
    } else if (name == "--buffer") {
      if (!take()) return r;
      // XON is sent below N/5 bytes, as the usage text says. With N = 5 that mark is 1 byte, and a
      // smaller N would put it below one.
      if (!parse_long(value, 5, 100'000'000, o.buffer)) {
        r.error = "--buffer: a number from 5 up: " + value;
        return r;
      }
      tnc_option = name;
    } else if (name == "--exit-with-pid") {
      if (!take()) return r;
      if (!parse_long(value, 1, 0x7FFFFFFF, o.exit_with_pid)) {
        r.error = "--exit-with-pid: not a process id: " + value;
        return r;
      }
    } else if (!value.empty() || has_value || name.rfind("-", 0) == 0) {
      // Any '=value' has been cut from the name by now, so "--foo=bar" is reported as --foo.
      r.error = "unknown option " + name;
      return r;
    } else {
      // Reached by a bare word, or by an empty argument: every setting has a named option and none
      // goes by position.
      r.error = "unexpected argument " + name;
      return r;
    }
  }
  // Runs only after a parse without errors, so it cannot hide an earlier message. "--baud 300
  // --link x --agw h" names --link, the last one given.
  if (!o.agw.empty() && !tnc_option.empty())
    r.error =
        tnc_option + " is an option of the simulated TNC, which --agw leaves out (Dire Wolf is the TNC)";
  return r;
}

}  // namespace tncsim
