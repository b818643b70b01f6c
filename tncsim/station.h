// SPDX-License-Identifier: GPL-3.0-or-later
// The station at the other end of the radio link: a small mailbox.
//
// It reads lines ended by CR (LF is dropped) and answers them with lines
// ended by CR, as text arrives through a TNC:
//   H, HELP, ?       the command list
//   L, LIST          the files in its folder with their sizes
//   D name, DOWNLOAD name
//                    arms a YAPP send of that file; the next line that
//                    arrives (the request text of the caller's YAPPD)
//                    starts the sender
//   U, UPLOAD        starts the YAPP receiver (the caller then runs YAPPU)
//   B, BYE, Q, QUIT  signs off and drops the link
// Every line received outside a YAPP transfer, commands included, is
// appended to received.txt in the folder, so posted text accumulates there.
// Lines that are no command are answered once the burst they came in has
// ended (a moment after the last one, with nothing more on the way), so a
// posted file gets one answer, not one per line.
//
// While a YAPP sender waits for RR, or the receiver for SI, a plain text line
// (no control bytes before its CR) means the caller is not doing YAPP: the
// transfer is cancelled and the line is taken as a command.
//
// A received file's name is reduced to its last path part; it never
// replaces a file of the folder: "-1", "-2", ... go before the extension.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tncsim/clock.h"
#include "tncsim/yapp.h"

namespace tncsim {

class Station {
 public:
  struct Config {
    std::string call = "MBOX";
    std::filesystem::path dir = ".";
    yapp::Timing timing;
    Nanos reply_quiet = 500 * kMilli;  // end of a burst of lines
    size_t max_file = size_t{16} << 20;
  };
  enum class Mode { Lines, SendArmed, Sending, Receiving };
  using Note = std::function<void(const std::string&)>;

  explicit Station(Config config, Note note = {});
  ~Station();

  // A new link from peer; greet: say hello and show the prompt.
  void connected(std::string_view peer, bool greet = true);
  void disconnected();
  bool wants_disconnect() const { return bye_; }

  void receive(std::string_view bytes, Nanos now);
  // tx_idle: everything the station sent has crossed the link; rx_idle:
  // nothing more is on its way to it.
  void tick(Nanos now, bool tx_idle, bool rx_idle);
  std::optional<Nanos> next_deadline() const;

  size_t tx_pending() const { return tx_.size(); }
  std::string transmit(size_t n) { return tx_.take(n); }

  Mode mode() const { return mode_; }
  const std::string& call() const { return cfg_.call; }
  const std::filesystem::path& dir() const { return cfg_.dir; }

  // The name under which a received file is stored: the last part of the
  // name as sent, with unsafe characters replaced; never an existing file.
  static std::string store_name(const std::filesystem::path& dir, std::string_view sent);

 private:
  void byte(char c, Nanos now);
  void line(const std::string& text, Nanos now);
  void store_line(const std::string& text);
  void send(std::string_view text);
  void send_prompt();
  void flush_unknown();
  void help();
  void list();
  void download(std::string_view name);
  void upload(Nanos now);
  void start_sender(Nanos now);
  void end_transfer();
  void save_received();
  void note(const std::string& text) {
    if (note_) note_(text);
  }

  Config cfg_;
  Note note_;
  Mode mode_ = Mode::Lines;
  std::string line_;
  bool plain_ = true;  // the line being read has no control bytes
  ByteQueue tx_;
  bool bye_ = false;

  int unknown_count_ = 0;
  std::string unknown_last_;
  Nanos unknown_at_ = 0;
  bool rx_idle_ = true;

  std::string armed_name_, armed_data_;
  std::unique_ptr<yapp::Sender> sender_;
  std::unique_ptr<yapp::Receiver> receiver_;
  std::string report_;  // told with the next line after a finished upload
};

}  // namespace tncsim
