// SPDX-License-Identifier: GPL-3.0-or-later
// YAPPU: sends one disk file to the connected station with the YAPP
// protocol, this station being the sender.
//
// Order of the command: prompt for the name, progress panel, open the file,
// set the TNC up for 8-bit transparent data with XON/XOFF, drain the line,
// SI and the wait for RR (restarted after a wrong answer), HD, the DT
// blocks, EF and ET each resent every 90 seconds until answered, and the
// closing sequence that puts the screen back and the TNC into converse mode.
//
// From HD to the end of the data the serial receive event runs the XON/XOFF
// handler, so whatever the receiver answers (RF among it) is dropped and an
// XOFF from the TNC holds the data back until XON. The data blocks are
// assembled whole and written in one piece; when bytes arrive in the middle
// of a block, what has been taken of it so far is written first, so the
// handler always sees the wire as a byte-by-byte sender would have left it.
//
// A failure that leaves the upload before its closing sequence closes the
// file, puts the screen back and takes the TNC out of transparent mode
// before the error handler reports it (or retries the main loop's pass).
#include "yapp/upload.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "core/abort_check.h"
#include "core/flow_control.h"
#include "core/line_input.h"
#include "core/windows.h"
#include "platform/files.h"
#include "platform/kerror.h"
#include "yapp/packets.h"
#include "yapp/panel.h"
#include "yapp/transfer.h"

namespace kestav {
namespace {

using yapp::Got;
using yapp::PairMatcher;

constexpr int kFileChannel = 5;
constexpr Nanos kResendEvery = 90 * kSecond;
constexpr Nanos kQuietTime = 2 * kSecond;
constexpr Nanos kRedrawEvery = kSecond / 10;  // the panel during the data
constexpr int kFlushEvery = 4;                // full blocks (about 1 KiB) between two flushes

// Line labels of the upload steps.
constexpr int kLabelBlockRead = 234, kLabelByteSent = 235, kLabelByteShown = 236, kLabelBlockSent = 237,
              kLabelAwaitRr = 238, kLabelLastBlock = 241;
constexpr int kLabelPrompt = 799, kLabelPanel = 810, kLabelOpen = 900, kLabelSetUp = 910;
constexpr int kLabelHandshake = 920, kLabelDrain = 930, kLabelSi = 940, kLabelHeader = 941;
constexpr int kLabelHeaderShown = 942, kLabelRate = 943, kLabelBlock = 947, kLabelLastBlockRead = 949;
constexpr int kLabelDataDone = 950, kLabelEf = 951, kLabelEfShown = 952, kLabelEfStop = 953;
constexpr int kLabelAwaitAf = 954, kLabelEt = 957, kLabelAwaitAt = 958, kLabelClosing = 959;
constexpr int kLabelQuiet = 960, kLabelConverse = 961, kLabelDrop = 965, kLabelClear = 970;
constexpr int kLabelDone = 1000;

// Switches the serial receive event off on every way out of the command.
struct ReceiveEventOff {
  explicit ReceiveEventOff(Services& s) : svc(s) {}
  ~ReceiveEventOff() { svc.loop.receive_event(false); }
  Services& svc;
};

// A panel row "label n" whose number changes often: show() prints the row
// as every other text of the panel is printed, step() rewrites only the
// digits that changed.
class CounterRow {
 public:
  CounterRow(Screen& s, int row, int col, std::string_view label)
      : s_(s),
        row_(row),
        col_(col),
        label_(label),
        digits_(s, row, col + static_cast<int>(label.size()) + 1) {}

  void show(int64_t n) {
    s_.locate(row_, col_);
    s_.print(label_);
    s_.print_number(static_cast<double>(n));
    s_.newline();
    digits_.shown(n);
  }

  void step(int64_t n) {
    digits_.step(n);
    s_.newline();
  }

 private:
  Screen& s_;
  int row_, col_;
  std::string_view label_;
  CounterDigits digits_;
};

class Upload {
 public:
  explicit Upload(App& app) : app_(app), svc_(app.svc), s_(app.scr()) {}

  // True when the closing sequence ran.
  bool run() {
    if (!prompt_and_panel()) return false;
    ReceiveEventOff event_guard(svc_);
    try {
      if (!open_file()) return false;
      const std::string note = "YAPP upload " + name_ + ", " + std::to_string(length_) + " bytes: ";
      tnc_setup();
      const bool complete = handshake() && header() && data() && end_of_file() && end_of_transmission();
      closing();
      app_.log.note(note + (complete ? "complete" : "stopped"));
    } catch (const KError&) {
      abandon();
      if (!name_.empty()) app_.log.note("YAPP upload " + name_ + ": failed");
      throw;
    }
    return true;
  }

 private:
  // ---- steps before anything is sent

  // False when the name is empty: the panel stays, nothing else happens.
  bool prompt_and_panel() {
    app_.label = kLabelPrompt;
    copy_ = s_.cells();
    select_command_window(app_);
    s_.clear();
    s_.set_colors(colour::kFrame);
    name_ = input(app_, "File to send");
    s_.newline();

    app_.label = kLabelPanel;
    enter_tnc_window(app_);
    s_.clear();
    draw_transfer_box(s_, 13);
    s_.set_colors(colour::kLightMagenta, colour::kBlue);
    text_at(4, 33, "YAPP Upload");
    return !name_.empty();
  }

  // Opens the file and checks that its header can be sent. A file that is
  // not there is not created: the command reports it and ends without
  // sending anything, as it does for a name too long for the header.
  bool open_file() {
    app_.label = kLabelOpen;
    Files& f = svc_.files;
    f.close(kFileChannel);
    try {
      f.open(kFileChannel, name_, Files::Mode::BinaryRead);
    } catch (const KError& e) {
      if (e.code != err::kFileNotFound) throw;
      return refuse(name_ + " not found.");
    }
    length_ = f.length(kFileChannel);
    if (length_ > std::numeric_limits<int32_t>::max()) {
      f.close(kFileChannel);
      return refuse("File too large for Yapp Upload");
    }
    hd_ = yapp::packet_hd(name_, length_);
    if (!hd_) {
      f.close(kFileChannel);
      return refuse("File name too long for Yapp Upload");
    }
    return true;
  }

  // Puts the screen back and leaves the message in the TNC window, where
  // it stays among the received text; nothing more is sent.
  bool refuse(const std::string& message) {
    s_.set_cells(copy_);
    enter_tnc_window(app_);
    s_.set_colors(colour::kFrame);
    s_.print(message);
    s_.newline();
    save_tnc_cursor(app_);
    name_.clear();
    return false;
  }

  void tnc_setup() {
    app_.label = kLabelSetUp;
    transparent_ = true;
    yapp::enter_transparent(app_, {"8 on", "Xflow on", "txflow on", "trflow off", "PACLEN 255", "t"});
  }

  // ---- handshake

  // True once RR has arrived; false to close (cancel or CTRL-B).
  bool handshake() {
    for (;;) {
      app_.label = kLabelHandshake;
      s_.set_colors(colour::kCyan, colour::kBlue);
      text_at(12, 15, "CTRL-B will EXIT Yapp Upload at any time");
      s_.set_colors(colour::kReceived);
      text_at(6, 28, "Waiting for Handshake");
      clear_stop_request(app_);

      app_.label = kLabelDrain;
      if (!drain()) return false;

      app_.label = kLabelSi;
      svc_.clock.delay(10);
      svc_.loop.set_receive_handler([&app = app_] { xon_xoff_handler(app); });
      svc_.serial.send(yapp::packet_si());
      svc_.clock.delay(2);

      app_.label = kLabelAwaitRr;
      const Answer a = await_rr();
      if (a == Answer::Ready) {
        s_.set_colors(colour::kReceived);
        blank_at(s_, 6, 20, 31);
        text_at(6, 31, "handshake done");
      }
      if (a != Answer::Again) return a == Answer::Ready;
    }
  }

  // Reads whatever is waiting. A CAN from the receiver cancels.
  bool drain() {
    std::optional<uint8_t> last;  // the byte read last
    for (;;) {
      if (svc_.serial.waiting() > 0) last = svc_.serial.read_byte();
      if (svc_.loop.key_waiting()) abort_key_check(app_);
      if (last == yapp::kCan) {
        blank_at(s_, 6, 25, 30);
        text_at(6, 25, "Aborted by Reciever");
        svc_.clock.delay(1);
        request_stop(app_);
        return false;
      }
      if (app_.flow.stop_requested) return false;
      if (svc_.serial.waiting() == 0) return true;
    }
  }

  enum class Answer { Ready, Again, Stop };

  // ACK must be followed directly by 1; any other byte after ACK starts
  // the handshake again. Bytes before the first ACK are ignored.
  Answer await_rr() {
    PairMatcher rr(yapp::kAck, yapp::kSoh, true);
    for (;;) {
      const yapp::Next n = yapp::next_byte(app_);
      if (n.got == Got::Stop) return Answer::Stop;
      switch (rr.feed(n.byte)) {
        case PairMatcher::Result::Complete:
          return Answer::Ready;
        case PairMatcher::Result::Broken:
          return Answer::Again;
        case PairMatcher::Result::Waiting:
          break;
      }
    }
  }

  // ---- header and data

  bool header() {
    app_.label = kLabelHeader;
    svc_.loop.receive_event(true);
    if (svc_.serial.waiting() > 0) xon_xoff_handler(app_);
    if (app_.flow.stop_requested) return false;
    svc_.serial.send(*hd_);
    svc_.clock.delay(2);
    if (app_.flow.stop_requested) return false;

    app_.label = kLabelHeaderShown;
    blank_at(s_, 6, 31, 20);
    s_.set_colors(colour::kReceived);
    blank_at(s_, 6, 15, 20);
    s_.locate(6, 15);
    s_.print("Sending :- ");
    s_.print(name_);
    s_.newline();
    blank_at(s_, 7, 15, 20);
    number_at(7, 15, "Length of file :- ", length_);

    app_.label = kLabelRate;
    rate_start_ = svc_.clock.now();
    blocks_ = yapp::block_total(length_);
    s_.set_colors(colour::kReceived);
    blank_at(s_, 8, 15, 40);
    number_at(8, 15, "Number of Blocks :-", blocks_);
    return true;
  }

  bool data() {
    constexpr auto kBlock = static_cast<int64_t>(yapp::kBlockSize);
    const int64_t full = blocks_ > 0 ? blocks_ - 1 : 0;
    for (int64_t b = 0; b < full; ++b) {
      app_.label = kLabelBlock;
      s_.set_colors(colour::kTyped);
      number_at(9, 15, "Number of Blocks sent :- ", b);
      app_.label = kLabelBlockRead;
      const std::string packet = yapp::packet_dt(read_block(kBlock * b + 1, kBlock));
      if (!send_block(packet, kBlock * b, true)) return false;
      app_.label = kLabelBlockSent;
      show_rate(kBlock * (b + 1));
    }
    if (blocks_ > 0) {
      app_.label = kLabelLastBlock;
      s_.set_colors(colour::kTyped);
      number_at(9, 15, "Number of Blocks sent :- ", full + 1);
      const int64_t first = kBlock * full + 1;
      app_.label = kLabelLastBlockRead;
      const std::string packet = yapp::packet_dt(read_block(first, length_ - first + 1));
      if (!send_block(packet, first - 1, false)) return false;
    }
    app_.label = kLabelDataDone;
    svc_.files.close(kFileChannel);
    svc_.clock.delay(4);
    svc_.loop.receive_event(false);
    return !app_.flow.stop_requested;
  }

  // count bytes from 1-based position first. A file that shrank since it
  // was opened gives NULs for the missing bytes, so that exactly the length
  // announced in HD goes out.
  std::string read_block(int64_t first, int64_t count) {
    Files& f = svc_.files;
    f.seek(kFileChannel, first);
    std::string bytes = f.read_bytes(kFileChannel, static_cast<size_t>(count));
    bytes.resize(static_cast<size_t>(count), '\0');
    return bytes;
  }

  // Sends one DT packet. before is the number of data bytes sent ahead of
  // it; with keys, CTRL-B is looked for after every data byte. False when
  // the upload is to stop.
  //
  // The panel counts every data byte. Nothing draws the screen while the
  // bytes are taken, until a key or a received byte is acted on or the
  // packet is done (or an exception leaves): the count goes onto the screen
  // just before each of those, as counting byte by byte would have left it.
  bool send_block(const std::string& packet, int64_t before, bool keys) {
    // A full block sends at 235 and shows its count at 236; the last block
    // does both at its own label.
    const int send_label = keys ? kLabelByteSent : app_.label;
    const int shown_label = keys ? kLabelByteShown : app_.label;
    size_t written = 0;
    auto write_to = [&](size_t end) {
      if (end <= written) return;
      app_.label = send_label;
      svc_.serial.send(std::string_view(packet).substr(written, end - written));
      written = end;
    };
    if (!serve_flow()) return false;
    CounterRow sent(s_, 10, 15, "Bytes sent :- ");
    size_t counted = 0;  // the data bytes the panel shows
    auto count_to = [&](size_t i) {
      if (i == counted) return;
      app_.label = shown_label;
      const int64_t position = before + static_cast<int64_t>(i);
      if (counted == 0)
        sent.show(position);
      else
        sent.step(position);
      counted = i;
    };
    const size_t n = packet.size() - 2;
    size_t i = 1;
    try {
      for (; i <= n; ++i) {
        const size_t taken = 2 + i;
        if (keys && svc_.loop.key_waiting()) {
          count_to(i);
          abort_key_check(app_);
          if (app_.flow.stop_requested) {
            write_to(taken);
            return false;
          }
        }
        if (svc_.serial.waiting() > 0) {
          count_to(i);
          write_to(taken);
          // What came is served after the byte's panel step.
          app_.label = shown_label;
          if (!serve_flow()) return false;
        }
      }
    } catch (...) {
      const int failed_at = app_.label;  // the failure's label, not the count's
      count_to(std::min(i, n));
      app_.label = failed_at;
      throw;
    }
    count_to(n);
    write_to(packet.size());
    // Out to the driver now, and in with what it holds: an XOFF is seen
    // before the next block rather than some kilobytes later. On a slow
    // line the flush waits for the driver, so the panel is drawn here too.
    if (++unflushed_ == kFlushEvery || !keys) {
      unflushed_ = 0;
      // A port that stops taking bytes keeps the upload here; CTRL-B ends
      // the wait, and the unsent data is dropped.
      if (!svc_.serial.flush([this] { return stop_requested(app_); })) return false;
    }
    svc_.loop.boundary();
    if (const Nanos t = svc_.clock.now(); t - last_drawn_ >= kRedrawEvery) {
      svc_.loop.present();
      last_drawn_ = t;
    }
    return !app_.flow.stop_requested;
  }

  // Hands every waiting byte to the XON/XOFF handler, which holds on in an
  // XOFF pause until XON. CTRL-B ends such a pause too: then false.
  bool serve_flow() {
    while (svc_.serial.waiting() > 0) {
      xon_xoff_handler(app_);
      if (app_.flow.stop_requested) return false;
    }
    return true;
  }

  // The rate divides by the whole seconds on the monotonic clock since the
  // data began, counted from one: the first second divides by one, and the
  // count goes on across midnight and clock changes.
  void show_rate(int64_t bytes) {
    const auto whole_seconds = [](Nanos t) { return std::llround(static_cast<double>(t) / kSecond); };
    const int64_t elapsed = whole_seconds(svc_.clock.now()) - whole_seconds(rate_start_) + 1;
    s_.set_colors(colour::kTyped);
    blank_at(s_, 11, 15, 30);
    number_at(11, 15, "Bytes/Second :- ", bytes / elapsed);
  }

  // ---- signing off

  bool end_of_file() {
    for (;;) {
      app_.label = kLabelEf;
      const Nanos sent_at = svc_.clock.now();
      svc_.serial.send(yapp::packet_ef());
      app_.label = kLabelEfShown;
      for (int r = 7; r <= 10; ++r) blank_at(s_, r, 15, 30);
      s_.set_colors(colour::kReceived);
      blank_at(s_, 6, 15, 35);
      text_at(6, 23, "1ST SIGNING OFF HANDSHAKE SENT");
      app_.label = kLabelEfStop;
      PairMatcher af(yapp::kAck, yapp::kEtx);
      if (stop_requested(app_)) return false;
      app_.label = kLabelAwaitAf;
      const Answer a = await_ack(af, sent_at + kResendEvery);
      if (a != Answer::Again) return a == Answer::Ready;
    }
  }

  bool end_of_transmission() {
    // The ACK of AF still counts: a bare EOT completes AT.
    PairMatcher at(yapp::kAck, yapp::kEot);
    at.arm();
    for (;;) {
      app_.label = kLabelEt;
      const Nanos sent_at = svc_.clock.now();
      svc_.serial.send(yapp::packet_et());
      blank_at(s_, 6, 20, 30);
      text_at(6, 23, "2ND SIGNING OFF HANDSHAKE SENT");
      app_.label = kLabelAwaitAt;
      const Answer a = await_ack(at, sent_at + kResendEvery);
      if (a != Answer::Again) return a == Answer::Ready;
    }
  }

  // Waits for the pair (ACK and then, not necessarily at once, its second
  // byte); Again when the resend time has come first.
  Answer await_ack(PairMatcher& pair, Nanos resend_at) {
    for (;;) {
      const yapp::Next n = yapp::next_byte(app_, resend_at);
      if (n.got == Got::Stop) return Answer::Stop;
      if (n.got == Got::Deadline) return Answer::Again;
      if (pair.feed(n.byte) == PairMatcher::Result::Complete) return Answer::Ready;
    }
  }

  // ---- every ending after the file was opened

  void closing() {
    app_.label = kLabelClosing;
    svc_.loop.receive_event(false);
    svc_.files.close(kFileChannel);
    s_.clear();
    s_.set_cells(copy_);

    app_.label = kLabelQuiet;
    Nanos quiet_mark = svc_.clock.now();
    while (svc_.clock.now() < quiet_mark + kQuietTime) {
      if (svc_.serial.waiting() > 0) {
        xon_xoff_handler(app_);
        quiet_mark = svc_.clock.now();
        continue;
      }
      svc_.loop.wait(quiet_mark + kQuietTime);
    }

    app_.label = kLabelConverse;
    svc_.clock.delay(2);
    transparent_ = false;
    yapp::leave_transparent(app_, "CONV");

    // The TNC's answer to the escape: its prompt "cmd:", four bytes, and the
    // line end a TNC puts before it (CR, LF with AUTOLF), which is part of
    // the answer and does not count. Bytes still waiting after that are
    // left for the main loop.
    app_.label = kLabelDrop;
    int dropped = 0, line_end = 0;
    while (dropped < 4 && svc_.serial.waiting() > 0) {
      const uint8_t b = svc_.serial.read_byte();
      if (dropped == 0 && line_end < 2 && (b == '\r' || b == '\n'))
        ++line_end;
      else
        ++dropped;
    }

    app_.label = kLabelClear;
    name_.clear();
    clear_stop_request(app_);
    app_.label = kLabelDone;
  }

  // A failure that leaves the upload before its closing sequence (one the
  // error handler retries among them): the file is closed, the screen put
  // back and the TNC out of transparent mode, as at the closing. The
  // failure's label is what the handler reports.
  void abandon() {
    svc_.loop.receive_event(false);
    yapp::abandon_transfer(app_, kFileChannel, copy_, transparent_, "CONV");
  }

  // ---- panel texts: each ends with a new line

  void text_at(int row, int col, std::string_view text) {
    print_at(s_, row, col, text);
    s_.newline();
  }

  void number_at(int row, int col, std::string_view text, int64_t n) {
    print_at(s_, row, col, text);
    print_whole_number(s_, n);
    s_.newline();
  }

  App& app_;
  Services& svc_;
  Screen& s_;
  int64_t length_ = 0;
  int64_t blocks_ = 0;
  Nanos rate_start_ = 0;  // when the data began
  Nanos last_drawn_ = 0;
  int unflushed_ = 0;  // full blocks handed over since the last flush
  std::optional<std::string> hd_;
  std::string name_;          // the file to send
  Screen::Cells copy_{};      // the screen before the command, back at every ending
  bool transparent_ = false;  // the TNC was set up and not yet taken out
};

}  // namespace

bool yapp_upload(App& app) {
  return Upload(app).run();
}

}  // namespace kestav
