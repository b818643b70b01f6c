// SPDX-License-Identifier: GPL-3.0-or-later
// The real kestav binary in a terminal emulator against tncsim, the
// simulated TNC and mailbox station, each in a folder of its own under one
// temporary root: the set-up the end-to-end tests with tncsim share, with
// the TNC's pty as COM1 or (a derived fixture) something in front of it.
//
// The root holds pc/ (kestav's folder: KESTAV.INI, KESTAV.END, the files it
// sends and receives), station/ (the station's folder) and tnc.log (the
// TNC's byte log). It is removed when the test passed and kept for a look
// when it failed.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/tncsim_process.h"
#include "e2e/vterm_harness.h"
#include "kit/temp_dir.h"

namespace kestav::e2e {

// The whole file.
std::string read_file(const std::filesystem::path& p);

// KESTAV.INI: COM1, the line (speed, parity, data bits and stop bits, one a
// line), no modem lines watched, a TINY2, then the body.
inline constexpr std::string_view k9600N81 = "9600\r\nN\r\n8\r\n1\r\n";
std::string kestav_ini(std::string_view body, std::string_view line = k9600N81);

struct StartWith {
  std::string body;                 // KESTAV.INI after its header, lines ended by CR LF
  std::vector<std::string> tncsim;  // options
  std::string end = "";             // KESTAV.END
  std::string line{k9600N81};       // the line settings in KESTAV.INI
};

class TncsimSession {
 public:
  // The root is a new folder kestav-<name>-<six random characters> in the
  // temp folder.
  explicit TncsimSession(const std::string& name);
  virtual ~TncsimSession();  // kestav ends first, then tncsim
  TncsimSession(const TncsimSession&) = delete;
  TncsimSession& operator=(const TncsimSession&) = delete;

  // Writes KESTAV.INI and KESTAV.END, starts tncsim with the station's
  // folder and the options, then kestav with COM1 port_for(the TNC's pty),
  // and waits for its title.
  void start(const StartWith& s);
  // Connected to the station from the start, on a link fast enough that
  // transfers take a moment only; returns once the wake-up reached the TNC.
  void start_connected(std::string body = "", std::vector<std::string> more = {});
  // Ends kestav (a fixture with a server in front of the TNC ends kestav
  // before the server).
  void end_kestav() { term_.reset(); }

  Terminal& t() { return *term_; }
  TncSim& tnc() { return *tnc_; }
  // The TNC's byte log (and what else a fixture adds), for failure messages.
  virtual std::string log() const;

  bool wait_for_stream(std::string_view dir, const std::string& bytes,
                       milliseconds timeout = kDefaultTimeout);
  bool wait_for_text(std::string_view text, milliseconds timeout = kDefaultTimeout);
  // The program's prompt in the command window (row 24), then the answer.
  void answer_prompt(std::string_view prompt, std::string_view reply);
  // A file of the given folder whose name matches in any letter case.
  static std::optional<std::filesystem::path> find_file(const std::filesystem::path& dir,
                                                        const std::string& name);
  // Until that file holds exactly these bytes.
  bool wait_for_file(const std::filesystem::path& dir, const std::string& name, const std::string& bytes,
                     milliseconds timeout);

  static void write(const std::filesystem::path& p, const std::string& bytes);

  // Posting: a text of numbered lines of at least `size` bytes, as the file
  // kestav posts (CR LF) and as the station keeps it (LF)...
  struct PostText {
    std::string file, lines;
  };
  static PostText post_text(size_t size);
  // ...written to pc/ under that name and posted (the POST command and its
  // prompt); returns when the name has been given.
  void post(const std::string& name, const std::string& file);
  // Until the TNC has said XOFF and after it XON.
  bool wait_for_xoff_then_xon();
  // A TNC on a serial line of 1200 bit/s (KESTAV.INI and tncsim's --line),
  // taking the computer's bytes as a UART does, with a slower radio, so
  // that its buffer fills and it says XOFF again and again: the file is
  // posted, and each time at most 16 bytes (a FIFO), and `in_between` more
  // where something stands between the program and the TNC, reach the TNC
  // after its XOFF; after each XON the rest follows, and the station gets
  // the file whole, nothing lost or repeated.
  void post_to_a_tnc_on_a_slow_line(size_t in_between = 0);

  // EXIT typed: kestav ends with status 0, its farewell on the terminal,
  // and the station signs off (KESTAV.END's B reached it).
  void exit_and_see_the_station_sign_off();

 protected:
  // What kestav's COM1 names, given the TNC's pty: the pty itself here.
  virtual std::string port_for(const std::string& tnc_device);

  kit::TempDir root_;
  const std::filesystem::path pc_ = root_.path() / "pc", station_ = root_.path() / "station";
  std::unique_ptr<TncSim> tnc_;
  std::unique_ptr<Terminal> term_;
};

}  // namespace kestav::e2e
