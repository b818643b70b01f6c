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
#include "yapp/upload.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "core/abort_check.h"
#include "core/flow_control.h"
#include "core/windows.h"
#include "platform/files.h"
#include "platform/kerror.h"
#include "yapp/packets.h"
#include "yapp/panel.h"

namespace kestav {
namespace {

constexpr int kFileChannel = 5;
constexpr Nanos kResendEvery = 90 * kSecond;
constexpr Nanos kQuietTime = 2 * kSecond;
constexpr Nanos kRedrawEvery = kSecond / 10;  // the panel during the data
constexpr int kFlushEvery = 4;                // full blocks (about 1 KiB) between two flushes

// Panel colours.
constexpr int kWhite = 15, kMagenta = 13, kYellow = 14, kGrey = 7, kCyan = 3, kBlue = 1;

// Switches the serial receive event off on every way out of the command.
struct ReceiveEventOff {
  explicit ReceiveEventOff(Services& s) : svc(s) {}
  ~ReceiveEventOff() { svc.receive_event(false); }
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
  explicit Upload(App& app) : app_(app), st_(app.st), svc_(app.svc), s_(app.scr()) {}

  void run() {
    if (!prompt_and_panel()) return;
    if (!open_file()) return;
    ReceiveEventOff event_guard(svc_);
    tnc_setup();
    if (handshake() && header() && data() && end_of_file()) end_of_transmission();
    closing();
  }

 private:
  // ---- steps before anything is sent

  // False when the name is empty: the panel stays, nothing else happens.
  bool prompt_and_panel() {
    st_.label = 799;
    st_.screen_copy = s_.image();
    select_command_window(app_);
    s_.clear();
    s_.set_colors(kWhite, kBlue);
    st_.transfer_name = svc_.input("File to send");
    s_.newline();

    st_.label = 810;
    enter_tnc_window(app_);
    s_.clear();
    draw_transfer_box(s_, 13);
    s_.set_colors(kMagenta, kBlue);
    text_at(4, 33, "YAPP Upload");
    return !st_.transfer_name.empty();
  }

  // Opens the file and checks that its header can be sent. A file that is
  // not there is not created: the command reports it and ends without
  // sending anything, as it does for a name too long for the header.
  bool open_file() {
    st_.label = 900;
    Files& f = svc_.files;
    f.close(kFileChannel);
    try {
      f.open(kFileChannel, st_.transfer_name, Files::Mode::BinaryRead);
    } catch (const KError& e) {
      if (e.code != err::kFileNotFound) throw;
      return refuse(st_.transfer_name + " not found.");
    }
    length_ = f.length(kFileChannel);
    if (length_ > std::numeric_limits<int32_t>::max()) {
      f.close(kFileChannel);
      return refuse("File too large for Yapp Upload");
    }
    hd_ = yapp::packet_hd(st_.transfer_name, length_);
    if (!hd_) {
      f.close(kFileChannel);
      return refuse("File name too long for Yapp Upload");
    }
    return true;
  }

  // Puts the screen back and leaves the message in the TNC window, where
  // it stays among the received text. The command line keeps the handled
  // mark, so the dispatcher sends nothing either.
  bool refuse(const std::string& message) {
    s_.set_image(st_.screen_copy);
    enter_tnc_window(app_);
    s_.set_colors(kWhite, kBlue);
    s_.print(message);
    s_.newline();
    st_.tnc_cursor = s_.save_cursor();
    st_.transfer_name.clear();
    return false;
  }

  void tnc_setup() {
    st_.label = 910;
    svc_.serial_send(std::string(1, st_.break_char));
    for (const char* line : {"8 on", "Xflow on", "txflow on", "trflow off", "PACLEN 255", "t"})
      svc_.serial_send_line(line);
  }

  // ---- handshake

  // True once RR has arrived; false to close (cancel or CTRL-B).
  bool handshake() {
    for (;;) {
      st_.label = 920;
      s_.set_colors(kCyan, kBlue);
      text_at(12, 15, "CTRL-B will EXIT Yapp Upload at any time");
      s_.set_colors(kYellow, kBlue);
      text_at(6, 28, "Waiting for Handshake");
      st_.command_state = 0;
      st_.current_byte.clear();

      st_.label = 930;
      if (!drain()) return false;

      st_.label = 940;
      svc_.delay(10);
      svc_.set_receive_handler([&app = app_] { xon_xoff_handler(app); });
      svc_.serial_send(yapp::packet_si());
      svc_.delay(2);
      st_.command_state = 0;

      st_.label = 238;
      const Answer a = await_rr();
      if (a == Answer::Ready) {
        s_.set_colors(kYellow, kBlue);
        blank_at(s_, 6, 20, 31);
        text_at(6, 31, "handshake done");
      }
      if (a != Answer::Again) return a == Answer::Ready;
    }
  }

  // Reads whatever is waiting. A CAN from the receiver cancels.
  bool drain() {
    for (;;) {
      if (svc_.serial_waiting() > 0)
        st_.current_byte = std::string(1, static_cast<char>(svc_.serial_read_byte()));
      if (svc_.key_waiting()) abort_key_check(app_);
      if (st_.current_byte == yapp::packet_cn()) {
        blank_at(s_, 6, 25, 30);
        text_at(6, 25, "Aborted by Reciever");
        svc_.delay(1);
        st_.command_state = 2;
        return false;
      }
      if (st_.command_state == 2) return false;
      if (svc_.serial_waiting() == 0) return true;
    }
  }

  enum class Answer { Ready, Again, Stop };

  // ACK must be followed directly by 1; any other byte after ACK starts
  // the handshake again. Bytes before the first ACK are ignored.
  Answer await_rr() {
    for (;;) {
      if (svc_.serial_waiting() == 0) {
        if (stop_requested(app_)) return Answer::Stop;
        if (svc_.serial_waiting() == 0 && !svc_.key_waiting()) svc_.wait();
        continue;
      }
      const char b = static_cast<char>(svc_.serial_read_byte());
      st_.current_byte = std::string(1, b);
      if (b == yapp::kAck) {
        st_.command_state = 1;
        st_.current_byte.clear();
      } else if (st_.command_state == 1) {
        if (b == yapp::kSoh) return Answer::Ready;
        st_.current_byte.clear();
        return Answer::Again;
      }
    }
  }

  // ---- header and data

  bool header() {
    st_.label = 941;
    svc_.receive_event(true);
    if (svc_.serial_waiting() > 0) xon_xoff_handler(app_);
    if (st_.command_state == 2) return false;
    svc_.serial_send(*hd_);
    svc_.delay(2);
    if (st_.command_state == 2) return false;

    st_.label = 942;
    blank_at(s_, 6, 31, 20);
    s_.set_colors(kYellow, kBlue);
    blank_at(s_, 6, 15, 20);
    s_.locate(6, 15);
    s_.print("Sending :- ");
    s_.print(st_.transfer_name);
    s_.newline();
    blank_at(s_, 7, 15, 20);
    number_at(7, 15, "Length of file :- ", length_);

    st_.label = 943;
    rate_start_ = std::lround(svc_.timer() - 1);
    blocks_ = yapp::block_total(length_);
    s_.set_colors(kYellow, kBlue);
    blank_at(s_, 8, 15, 40);
    number_at(8, 15, "Number of Blocks :-", blocks_);
    return true;
  }

  bool data() {
    constexpr auto kBlock = static_cast<int64_t>(yapp::kBlockSize);
    const int64_t full = blocks_ > 0 ? blocks_ - 1 : 0;
    for (int64_t b = 0; b < full; ++b) {
      st_.label = 947;
      s_.set_colors(kGrey, kBlue);
      number_at(9, 15, "Number of Blocks sent :- ", b);
      st_.label = 234;
      const std::string packet = yapp::packet_dt(read_block(kBlock * b + 1, kBlock));
      if (!send_block(packet, kBlock * b, true)) return false;
      st_.label = 237;
      show_rate(kBlock * (b + 1));
    }
    if (blocks_ > 0) {
      st_.label = 241;
      s_.set_colors(kGrey, kBlue);
      number_at(9, 15, "Number of Blocks sent :- ", full + 1);
      const int64_t first = kBlock * full + 1;
      st_.label = 949;
      const std::string packet = yapp::packet_dt(read_block(first, length_ - first + 1));
      if (!send_block(packet, first - 1, false)) return false;
    }
    st_.label = 950;
    svc_.files.close(kFileChannel);
    svc_.delay(4);
    svc_.receive_event(false);
    return st_.command_state != 2;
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
  bool send_block(const std::string& packet, int64_t before, bool keys) {
    size_t written = 0;
    auto write_to = [&](size_t end) {
      if (end <= written) return;
      svc_.serial_send(std::string_view(packet).substr(written, end - written));
      written = end;
    };
    if (!serve_flow()) return false;
    CounterRow sent(s_, 10, 15, "Bytes sent :- ");
    const size_t n = packet.size() - 2;
    for (size_t i = 1; i <= n; ++i) {
      const int64_t position = before + static_cast<int64_t>(i);
      if (i == 1)
        sent.show(position);
      else
        sent.step(position);
      const size_t taken = 2 + i;
      if (keys && svc_.key_waiting()) {
        abort_key_check(app_);
        if (st_.command_state == 2) {
          write_to(taken);
          return false;
        }
      }
      if (svc_.serial_waiting() > 0) {
        write_to(taken);
        if (!serve_flow()) return false;
      }
    }
    write_to(packet.size());
    // Out to the driver now, and in with what it holds: an XOFF is seen
    // before the next block rather than some kilobytes later. On a slow
    // line the flush waits for the driver, so the panel is drawn here too.
    if (++unflushed_ == kFlushEvery || !keys) {
      svc_.serial_flush();
      unflushed_ = 0;
    }
    svc_.boundary();
    if (const Nanos t = svc_.now(); t - last_drawn_ >= kRedrawEvery) {
      svc_.present();
      last_drawn_ = t;
    }
    return st_.command_state != 2;
  }

  // Hands every waiting byte to the XON/XOFF handler, which holds on in an
  // XOFF pause until XON. CTRL-B ends such a pause too: then false.
  bool serve_flow() {
    while (svc_.serial_waiting() > 0) {
      xon_xoff_handler(app_);
      if (st_.command_state == 2) return false;
    }
    return true;
  }

  void show_rate(int64_t bytes) {
    int64_t elapsed = std::lround(svc_.timer()) - rate_start_;
    if (elapsed <= 0) elapsed += 86400;  // the time of day passed midnight
    s_.set_colors(kGrey, kBlue);
    blank_at(s_, 11, 15, 30);
    number_at(11, 15, "Bytes/Second :- ", bytes / elapsed);
  }

  // ---- signing off

  bool end_of_file() {
    for (;;) {
      st_.label = 951;
      const Nanos sent_at = svc_.now();
      svc_.serial_send(yapp::packet_ef());
      st_.label = 952;
      for (int r = 7; r <= 10; ++r) blank_at(s_, r, 15, 30);
      s_.set_colors(kYellow, kBlue);
      blank_at(s_, 6, 15, 35);
      text_at(6, 23, "1ST SIGNING OFF HANDSHAKE SENT");
      st_.label = 953;
      st_.command_state = 0;
      if (stop_requested(app_)) return false;
      st_.label = 954;
      const Answer a = await_ack(yapp::kEtx, sent_at + kResendEvery);
      if (a != Answer::Again) return a == Answer::Ready;
    }
  }

  bool end_of_transmission() {
    for (;;) {
      st_.label = 957;
      const Nanos sent_at = svc_.now();
      svc_.serial_send(yapp::packet_et());
      blank_at(s_, 6, 20, 30);
      text_at(6, 23, "2ND SIGNING OFF HANDSHAKE SENT");
      // The command state keeps an ACK seen while waiting for AF.
      st_.label = 958;
      const Answer a = await_ack(yapp::kEot, sent_at + kResendEvery);
      if (a != Answer::Again) return a == Answer::Ready;
    }
  }

  // Waits for ACK and then, not necessarily at once, second; Again when the
  // resend time has come first.
  Answer await_ack(char second, Nanos resend_at) {
    for (;;) {
      if (svc_.now() >= resend_at) return Answer::Again;
      if (svc_.serial_waiting() > 0) {
        const char b = static_cast<char>(svc_.serial_read_byte());
        if (b == yapp::kAck) st_.command_state = 1;
        if (st_.command_state == 1 && b == second) return Answer::Ready;
        continue;
      }
      if (stop_requested(app_)) return Answer::Stop;
      if (svc_.serial_waiting() == 0 && !svc_.key_waiting()) svc_.wait(resend_at);
    }
  }

  // ---- every ending after the file was opened

  void closing() {
    st_.label = 959;
    svc_.receive_event(false);
    svc_.files.close(kFileChannel);
    s_.clear();
    s_.set_image(st_.screen_copy);

    st_.label = 960;
    Nanos quiet_mark = svc_.now();
    while (svc_.now() < quiet_mark + kQuietTime) {
      if (svc_.serial_waiting() > 0) {
        xon_xoff_handler(app_);
        quiet_mark = svc_.now();
        continue;
      }
      svc_.wait(quiet_mark + kQuietTime);
    }

    st_.label = 961;
    svc_.delay(2);
    svc_.serial_send(std::string(3, yapp::kEtx));  // out of transparent mode
    svc_.delay(2);
    svc_.serial_send_line("CONV");

    st_.label = 965;
    for (int i = 0; i < 4; ++i)
      if (svc_.serial_waiting() > 0) svc_.serial_read_byte();

    st_.label = 970;
    st_.transfer_name.clear();
    st_.command_line.clear();
    st_.current_byte.clear();
    st_.command_state = 0;
    st_.label = 1000;
  }

  // ---- panel texts: each ends with a new line

  void text_at(int row, int col, std::string_view text) {
    print_at(s_, row, col, text);
    s_.newline();
  }

  void number_at(int row, int col, std::string_view text, int64_t n) {
    print_at(s_, row, col, text);
    s_.print_number(static_cast<double>(n));
    s_.newline();
  }

  App& app_;
  State& st_;
  Services& svc_;
  Screen& s_;
  int64_t length_ = 0;
  int64_t blocks_ = 0;
  long rate_start_ = 0;
  Nanos last_drawn_ = 0;
  int unflushed_ = 0;  // full blocks handed over since the last flush
  std::optional<std::string> hd_;
};

}  // namespace

void yapp_upload(App& app) {
  Upload(app).run();
}

}  // namespace kestav
