// SPDX-License-Identifier: GPL-3.0-or-later
// A TNC's command interpreter (TNC-2 style): command, converse and
// transparent mode, its settings, the buffer of text waiting for the link
// and XON/XOFF flow control. It serves two transports: tncsim's simulated
// radio, and kestav's AGW port, where Dire Wolf carries the AX.25 link.
//
// Host side: from_host() takes the bytes the computer sends, take_to_host()
// gives what the TNC answers (prompts, echo, messages, the far station's text).
// Link side: the transport takes released bytes with transmit() at its own
// pace and hands the far station's bytes in with from_radio(). Connecting,
// disconnecting and registering the callsign are requests
// (take_link_request()) that the owner carries out and answers with
// link_up(), link_failed(), link_down() and mycall_registered(); a station
// that connects to us comes in by link_incoming(). Frames heard on the
// channel come in by monitored(): MONITOR ON shows them, MHEARD lists who
// was heard, and when.
//
// Modes. Command mode reads lines ended by CR and answers each command with
// its text and the prompt "cmd:". Converse mode collects a line and releases
// it to the radio at CR (or when PACLEN bytes have been typed); byte 3 goes
// back to command mode. Transparent mode passes every byte unchanged both
// ways; three bytes 3 with a quiet guard time (CMDTIME, 1 s) before the
// first and after the last return to command mode; each of the three must
// follow the previous one within the guard time. Bytes that turn out not to
// be such an escape are passed on late, unchanged and in order.
//
// Echo (ECHO ON) repeats typed characters in command and converse mode, as
// such TNCs do; never in transparent mode. With AUTOLF ON every CR the TNC
// sends to the computer outside transparent mode is followed by LF.
//
// Flow control. While FLOW or XFLOW is ON (in transparent mode only with
// TXFLOW ON as well) the TNC sends its XOFF character once the text not yet
// transmitted (the line being typed included) reaches the high-water mark,
// or the transport says the link holds as much as it should
// (link_backlog(true)), and its XON character when the released text has
// fallen below the low-water mark and the link has room again. While XFLOW
// is ON the TNC also obeys the computer's STOP and START characters (in
// transparent mode only with TRFLOW ON): they hold and release its output
// and are not passed on.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tnc/clock.h"

namespace tnc {

// A callsign: 1-6 letters and digits, optionally "-" and an SSID 0-15;
// returned in capitals, nullopt when it is none.
std::optional<std::string> normalize_call(std::string_view text);

class Tnc {
 public:
  enum class Mode { Command, Converse, Transparent };

  struct Config {
    size_t high_water = 1000;  // XOFF at this many untransmitted bytes
    size_t low_water = 200;    // XON below this many
    std::string mycall = "NOCALL";
    // MYCALL is registered by the owner (Register and Unregister requests,
    // answered by mycall_registered()), and CONNECT is refused until a
    // call has been given.
    bool mycall_registers = false;
  };

  struct LinkRequest {
    enum class Kind { Connect, Disconnect, Register, Unregister } kind;
    std::string call;
    std::vector<std::string> via;  // Connect: the digipeaters, in order
  };

  // A frame heard on the channel: who sent it, to whom, by which
  // digipeaters, and its text when it has one (a UI frame).
  struct Heard {
    std::string from, to;
    std::vector<std::string> via;
    std::optional<std::string> info;
  };

  explicit Tnc(Config config);

  // ---- host side
  void from_host(std::string_view bytes, Nanos now);
  std::string take_to_host();
  // False while the untransmitted text is far over the high-water mark: the
  // owner stops reading, as hardware flow control would stop the computer.
  bool wants_host_input() const;

  // ---- radio side
  size_t tx_pending() const { return tx_.size(); }
  std::string transmit(size_t n);
  void from_radio(std::string_view bytes);

  // ---- the link
  std::optional<LinkRequest> take_link_request();
  void link_up(std::string_view call);
  void link_failed();
  void link_down();
  // A station connected to us: accepted (and announced as our own connect
  // is) unless a link is already up or being made; false: the owner turns
  // it away.
  bool link_incoming(std::string_view call, Nanos now);
  // The owner's answer to a Register request.
  void mycall_registered(std::string_view call, bool ok);
  // The transport holds as many unacknowledged frames as it should (full),
  // or has room again: flow control toward the computer follows.
  void link_backlog(bool full);
  void monitored(const Heard& frame, Nanos now);

  // Sets the clock as DAYTIME does (yymmddhhmm or yymmddhhmmss) without a
  // word to the computer; false when the text is no such time.
  bool set_daytime(std::string_view text, Nanos now);
  // The longest piece of data for one frame (PACLEN; 0 is 256).
  size_t paclen() const;

  // Starts connected in converse mode, without messages.
  void start_connected(std::string_view call);

  void tick(Nanos now);
  std::optional<Nanos> next_deadline() const;

  Mode mode() const { return mode_; }
  bool connected() const { return connected_; }
  bool connecting() const { return connecting_; }
  const std::string& remote() const { return remote_; }
  const std::string& mycall() const { return mycall_; }
  // A setting's value by its full name (numbers, ON = 1, OFF = 0, characters as codes).
  int value(std::string_view name) const;
  bool xoff_sent() const { return xoff_sent_; }
  // For each XOFF that an XON has ended since the last call: how many bytes
  // the computer sent after the XOFF (a computer that stops at once sends
  // what was already on the line).
  std::vector<size_t> take_bytes_after_xoff();

  struct Command;  // the command table's entry (interpreter.cpp)

 private:
  void command_byte(uint8_t b, Nanos now);
  void converse_byte(uint8_t b);
  void transparent_byte(uint8_t b, Nanos now);
  void execute(std::string_view line, Nanos now);
  void release_line();
  void release_escape();
  void to_host(std::string_view text);  // CR gets LF with AUTOLF
  void to_host_line(std::string_view text) {
    to_host(text);
    to_host("\r");
  }
  void prompt() { to_host("cmd:"); }
  void echo(std::string_view text);
  void enter_command_mode();
  void update_flow();
  void send_xon();
  bool flow_control() const;
  bool obeys_stop() const;
  size_t untransmitted() const;

  // Command handlers (the table in interpreter.cpp names them).
  bool setting(const Command& c, const std::vector<std::string>& args);
  bool cmd_connect(const std::vector<std::string>& args);
  bool cmd_disconnect(const std::vector<std::string>& args);
  bool cmd_converse(const std::vector<std::string>& args);
  bool cmd_trans(const std::vector<std::string>& args);
  bool cmd_mycall(const std::vector<std::string>& args);
  bool cmd_daytime(const std::vector<std::string>& args, Nanos now);
  bool cmd_display(const std::vector<std::string>& args);
  bool cmd_mheard(const std::vector<std::string>& args);
  void heard(std::string_view call, Nanos now);

  std::string daytime_text(Nanos now) const;

  Config cfg_;
  Mode mode_ = Mode::Command;
  std::vector<int> values_;  // each setting's value, in the order of the command table (interpreter.cpp)
  std::string mycall_;

  std::string line_;      // command line or converse line being typed
  ByteQueue tx_;          // released, waiting for the radio
  std::string out_;       // to the computer
  std::string flow_out_;  // XON/XOFF: sent even while the output is held
  bool held_ = false;     // the computer sent STOP
  bool xoff_sent_ = false;
  size_t after_xoff_ = 0;            // bytes from the computer since the XOFF
  std::vector<size_t> xoff_spells_;  // after_xoff_ of each XOFF ended by XON

  bool connected_ = false;
  bool connecting_ = false;
  bool link_full_ = false;
  std::string remote_;
  std::deque<LinkRequest> requests_;
  enum class Registration { None, Asked, Done };
  Registration registration_ = Registration::None;

  struct HeardStation {
    std::string call;
    Nanos when;
  };
  std::vector<HeardStation> mheard_;  // the latest first
  static constexpr size_t kMheardSize = 20;

  Nanos last_host_byte_ = -1'000 * kSecond;  // long quiet before the start
  int escape_count_ = 0;                     // bytes 3 held back in transparent mode
  Nanos escape_last_ = 0;

  bool clock_set_ = false;
  int64_t clock_base_ = 0;  // seconds since 1970 when set
  Nanos clock_set_at_ = 0;
};

}  // namespace tnc
