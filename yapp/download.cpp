// YAPPD: the request line, the TNC into transparent mode, the receiver's
// side of one YAPP transfer with its progress panel, the data into
// TEMPYAPP.YAP, the rename to the announced name, and the TNC back to
// converse mode.
//
// The stages follow the exchange: waiting for the first byte, handshake
// (ENQ 1 answered RR), waiting for HD, reading HD (answered RF), the data
// blocks, EF answered AF, ET answered AT, and the finish that every ending
// (complete, or CTRL-B at any waiting step) goes through. Nothing here
// times out; the user ends a stuck transfer with CTRL-B. Whenever neither a
// byte nor a key is waiting, the stage waits for the platform.
//
// Choices made here:
// - Only the last part of the announced name is used, in a safe form
//   (yapp::received_name: no control or code-page bytes, no leading dot), so
//   the file stays in the current directory; an empty, "." or ".." part
//   leaves the data in TEMPYAPP.YAP. The panel's "File Name Found :- " shows
//   the name the file is stored under, not the bytes announced. The rename
//   never replaces a file: a taken name (TEMPYAPP.YAP itself in any letter
//   case among them) goes to the error handler, which asks for another one.
// - A header with L = 0 has no text; no byte after L is taken into it.
// - When HD announces the length 0, EF is also accepted where the first DT
//   would start, so an empty file from a sender that sends no DT completes.
// - The rate divides by the whole seconds elapsed on the monotonic clock
//   since RF, at least one: no division by zero when the first block comes
//   within the second, and no negative time across midnight. The quiet wait
//   at the end is measured on the same clock.
// - The bytes of a block that are already waiting are taken and written in
//   one go; the panel's byte counter is still updated for every byte, the
//   later ones of a batch by rewriting only the number.
// - The data is written through a buffer, so a full disk may show only when
//   the file is written out. It is synced to the disk before AF and closed
//   before AT: a failure there goes to the error handler as what it is
//   (61 for a full disk) and the sender is never told that a file arrived
//   that is not on the disk.
#include "yapp/download.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/kerror.h"
#include "startup/error_handler.h"
#include "terminal/screen_frame.h"
#include "yapp/abort_check.h"
#include "yapp/packets.h"
#include "yapp/panel.h"

namespace kestav {
namespace {

constexpr char kTempName[] = "TEMPYAPP.YAP";
constexpr int kTempChannel = 2;
constexpr int kPanelBottom = 14;
constexpr int kNoByte = -1;

bool same_letters(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

enum class Stage { FirstByte, Handshake, WaitHeader, ReadHeader, Data, Closing, Finish };

class Download {
 public:
  explicit Download(App& app) : app_(app), st_(app.st), svc_(app.svc), s_(app.scr()) {}

  void run() {
    if (!start()) return;
    Stage stage = Stage::FirstByte;
    bool enq_seen = false;
    bool etx_seen = false;
    while (stage != Stage::Finish) {
      switch (stage) {
        case Stage::FirstByte:
          stage = first_byte();
          break;
        case Stage::Handshake:
          stage = handshake(enq_seen);
          enq_seen = false;
          break;
        case Stage::WaitHeader:
          stage = wait_header(enq_seen);
          break;
        case Stage::ReadHeader:
          stage = read_header();
          break;
        case Stage::Data:
          stage = receive_data(etx_seen);
          break;
        case Stage::Closing:
          stage = closing_handshake(etx_seen);
          break;
        case Stage::Finish:
          break;
      }
    }
    finish();
  }

 private:
  // ---- small steps

  bool byte_waiting() { return svc_.serial_waiting() > 0; }
  int read_byte() { return svc_.serial_read_byte(); }
  // The abort-key check when a key is waiting; true when a stop was asked
  // for (the steps using it hold the command state at 0 or 1 otherwise).
  bool key_stop() { return stop_requested(app_); }
  void send(const std::string& packet) {
    // Two writes back to back, nothing between them.
    svc_.serial_send(packet.substr(0, 1));
    svc_.serial_send(packet.substr(1));
  }

  // ---- stage 1: request, TNC set-up, panel

  bool start() {
    st_.screen_copy = s_.image();
    st_.command_state = 0;
    select_command_window(app_);
    const std::string request = svc_.line_input("Text to send to sender :- ");
    if (request.empty()) return false;
    s_.newline();
    enter_tnc_window(app_);
    s_.print("TNC changing to Transparent mode");
    s_.newline();
    svc_.files.open(kTempChannel, kTempName, Files::Mode::Output);
    svc_.serial_send_line(request);
    svc_.serial_send(std::string(1, st_.break_char));
    svc_.serial_send_line("streamev off");
    svc_.serial_send_line("8 on");
    svc_.serial_send_line("USERS 1");
    svc_.serial_send_line("TRANS");
    draw_panel();
    st_.transfer_name.clear();
    last_ = kNoByte;
    count_ = 0;
    return true;
  }

  void draw_panel() {
    s_.clear();
    draw_transfer_box(s_, kPanelBottom);
    s_.set_colors(13, 1);
    print_at(s_, 4, 31, "YAPP Receive");
    s_.newline();
    s_.set_colors(3, 1);
    print_at(s_, 13, 16, "CTRL-B will EXIT Yapp Download at any time");
    s_.newline();
    s_.set_colors(6, 1);
    blank_at(s_, 6, 23, 20);
    print_at(s_, 6, 23, "Waiting for Yapp Hand shake");
    s_.newline();
  }

  // ---- stage 2: nothing has come yet

  Stage first_byte() {
    for (;;) {
      st_.label = 620;
      if (byte_waiting()) return Stage::Handshake;
      st_.label = 625;
      if (svc_.key_waiting()) {
        abort_key_check(app_);
        if (st_.command_state == 2) return Stage::Finish;
        continue;
      }
      if (st_.command_state == 2) return Stage::Finish;
      svc_.wait();
    }
  }

  // ---- stage 3: ENQ, then (at once or later) 1, answered RR. With
  // enq_seen the ENQ came while waiting for HD.

  Stage handshake(bool enq_seen) {
    st_.label = 710;
    if (enq_seen) {
      st_.command_state = 1;
    } else {
      st_.transfer_name.clear();
    }
    for (;;) {
      st_.label = 715;
      bool busy = false;
      if (svc_.key_waiting()) {
        abort_key_check(app_);
        if (st_.command_state == 2) return Stage::Finish;
        busy = true;
      }
      if (byte_waiting()) {
        last_ = read_byte();
        busy = true;
      }
      if (last_ == yapp::kEnq) st_.command_state = 1;
      if (st_.command_state == 1 && last_ == 1) {
        send(yapp::packet_rr());
        st_.command_state = 2;
        s_.set_colors(6, 1);
        blank_at(s_, 6, 18, 35);
        print_at(s_, 6, 30, "HANDSHAKE DONE");
        s_.newline();
      }
      if (st_.command_state == 2) break;
      if (!busy) svc_.wait();
    }
    last_ = kNoByte;
    st_.command_state = 0;
    return Stage::WaitHeader;
  }

  // ---- stage 4: RR sent, HD expected

  Stage wait_header(bool& enq_seen) {
    for (;;) {
      st_.label = 720;
      bool busy = false;
      if (byte_waiting()) {
        last_ = read_byte();
        busy = true;
      }
      st_.label = 722;
      if (key_stop()) return Stage::Finish;
      if (last_ == yapp::kEnq) {
        enq_seen = true;  // a repeated SI: the next 1 gets a new RR
        return Stage::Handshake;
      }
      if (last_ == yapp::kSoh) return Stage::ReadHeader;
      if (last_ != kNoByte) return Stage::FirstByte;  // the next byte starts a new handshake
      if (!busy && !svc_.key_waiting()) svc_.wait();
    }
  }

  // ---- stage 5: L, the header text, name and length, answered RF

  Stage read_header() {
    st_.command_state = 0;
    st_.label = 730;
    int header_length = kNoByte;
    while (header_length == kNoByte) {
      if (key_stop()) return Stage::Finish;
      if (byte_waiting())
        header_length = read_byte();
      else if (!svc_.key_waiting())
        svc_.wait();
    }

    st_.label = 740;
    std::string text;
    const auto wanted = static_cast<size_t>(header_length);
    while (text.size() < wanted) {
      if (const size_t n = svc_.serial_waiting()) {
        text += svc_.serial_read(std::min(n, wanted - text.size()));
        continue;
      }
      if (key_stop()) return Stage::Finish;
      if (!svc_.key_waiting()) svc_.wait();
    }
    st_.command_state = 0;
    count_ = 0;

    st_.label = 750;
    const yapp::Header h = yapp::parse_header(text);
    st_.transfer_name = h.name;
    st_.label = 751;
    if (key_stop()) return Stage::Finish;
    s_.set_colors(14, 1);
    blank_at(s_, 6, 14, 35);
    print_at(s_, 6, 14, "File Name Found :- ");
    const std::string stored = yapp::received_name(st_.transfer_name);
    s_.print(stored.empty() ? kTempName : stored);
    s_.newline();

    st_.label = 753;
    if (key_stop()) return Stage::Finish;
    file_length_ = h.length;

    st_.label = 755;
    blank_at(s_, 7, 14, 20);
    print_at(s_, 7, 14, "The File Length is :- ");
    s_.print_number(file_length_);
    s_.newline();
    print_at(s_, 8, 14, "The number of blocks will be :- ");
    s_.print_number(static_cast<double>(yapp::block_total(file_length_)));
    s_.print(" Blocks");
    send(yapp::packet_rf());
    s_.set_colors(7, 1);
    count_ = 0;
    st_.command_state = 0;
    block_ = 0;
    start_ = svc_.now();
    return Stage::Data;
  }

  // ---- stage 6: DT packets until the announced length is reached

  Stage receive_data(bool& etx_seen) {
    for (;;) {
      st_.label = 756;
      ++block_;
      int in_block = 0;      // bytes of this DT so far, STX and L included
      int block_length = 3;  // data bytes expected, once L is known
      for (;;) {
        st_.label = 757;
        last_ = kNoByte;
        const size_t waiting = svc_.serial_waiting();
        if (waiting == 0) {
          if (key_stop()) return Stage::Finish;
          if (!svc_.key_waiting()) svc_.wait();
          continue;
        }
        if (in_block < 2) {
          last_ = read_byte();
          ++in_block;
          if (in_block == 1 && last_ != yapp::kStx) {
            if (last_ == yapp::kEtx && file_length_ == 0 && block_ == 1) {
              // EF where the first DT of an empty file would start.
              etx_seen = true;
              return Stage::Closing;
            }
            in_block = 0;  // dropped; still looking for STX
            last_ = kNoByte;
            st_.command_state = 0;
            continue;
          }
          if (in_block == 2) block_length = static_cast<int>(yapp::dt_length(static_cast<uint8_t>(last_)));
          continue;
        }
        st_.label = 760;
        const size_t left = static_cast<size_t>(block_length + 2 - in_block);
        const std::string data = svc_.serial_read(std::min(waiting, left));
        svc_.files.write(kTempChannel, data);
        show_bytes_received(++count_);
        for (size_t i = 1; i < data.size(); ++i) show_next_count(++count_);
        in_block += static_cast<int>(data.size());
        if (in_block == block_length + 2) break;
      }

      st_.label = 770;
      const bool more = count_ < file_length_;
      show_block_progress(more);
      if (!more) {
        st_.command_state = 0;
        return Stage::Closing;
      }
    }
  }

  static constexpr char kBytesReceived[] = "Bytes received :- ";

  void show_bytes_received(int64_t count) {
    blank_at(s_, 9, 14, 40);
    print_at(s_, 9, 14, kBytesReceived);
    print_whole_number(s_, count);
    received_digits_.shown(count);
  }
  // The same update right after the one before: the row already holds the
  // blanks and the label, and the count only grows, so rewriting the digits
  // that changed leaves the row exactly as the whole update would.
  void show_next_count(int64_t count) { received_digits_.step(count); }

  void show_block_progress(bool more) {
    blank_at(s_, 10, 14, 40);
    print_at(s_, 10, 14, "Block Number :- ");
    s_.print_number(block_);
    s_.newline();
    const double seconds = std::round(static_cast<double>(svc_.now() - start_) / kSecond);
    double rate = std::floor(static_cast<double>(count_) / std::max(1.0, seconds));
    if (rate == 0) rate = 1;
    blank_at(s_, 11, 13, 40);
    print_at(s_, 11, 13, " Bytes/Second :- ");
    s_.print_number(rate);
    if (!more) return;
    const double minutes = static_cast<double>(file_length_ - count_) / rate / 60;
    blank_at(s_, 12, 14, 48);
    print_at(s_, 12, 14, "Completion :- ");
    s_.print_using("###.#", minutes);
    s_.print(" minutes.");
  }

  // ---- stage 7: EF answered AF, then ET answered AT

  Stage closing_handshake(bool etx_seen) {
    st_.command_state = etx_seen ? 1 : 0;
    last_ = kNoByte;
    if (!await_pair(775, yapp::kEtx)) return Stage::Finish;
    st_.command_state = 0;
    last_ = kNoByte;
    // AF tells the sender its file has arrived: the data must be on the
    // disk first. A full disk shows here at the latest, as its own error,
    // and nothing is acknowledged.
    svc_.files.sync(kTempChannel);
    send(yapp::packet_af());
    if (!await_pair(776, yapp::kEot)) return Stage::Finish;
    // The same before AT: the file is closed (and found complete) first.
    svc_.files.close(kTempChannel);
    send(yapp::packet_at());
    st_.label = 790;
    // Back to the waiting loop: a waiting key still goes to the abort-key
    // check, and the transfer ends.
    if (svc_.key_waiting()) abort_key_check(app_);
    return Stage::Finish;
  }

  // The first byte, then (at once or later) 1. False on a stop.
  bool await_pair(int label, int first) {
    for (;;) {
      st_.label = label;
      bool busy = false;
      if (byte_waiting()) {
        last_ = read_byte();
        busy = true;
      }
      if (last_ == first) {
        st_.command_state = 1;
        last_ = kNoByte;
      }
      if (key_stop()) return false;
      if (st_.command_state == 1 && last_ == 1) {
        st_.command_state = 2;
        return true;
      }
      if (!busy && !svc_.key_waiting()) svc_.wait();
    }
  }

  // ---- stage 8: close, rename, screen back, TNC out of transparent mode

  void finish() {
    st_.label = 630;
    st_.command_state = 0;
    svc_.files.close(kTempChannel);

    guarded(app_, [&] {
      st_.label = 639;
      const std::string name = yapp::received_name(st_.transfer_name);
      if (name.empty()) return;
      // The temporary name in another letter case would be emptied by the
      // next download: it counts as taken, like the name itself.
      if (same_letters(name, kTempName)) throw KError(err::kFileAlreadyExists);
      Files::rename(kTempName, name);
    });

    st_.label = 640;
    svc_.delay(1.5);
    select_tnc_window(app_);
    s_.clear();
    s_.set_image(st_.screen_copy);
    s_.print(" Attempting to exit Transparent mode ");
    s_.newline();
    quiet_wait();
    for (int i = 0; i < 3; ++i) svc_.serial_send(std::string(1, st_.break_char));
    svc_.delay(2);
    svc_.serial_send_line("conv");
    st_.label = 700;
  }

  // Until the line has been quiet for more than 2 seconds; a single waiting
  // byte is left for the main loop.
  void quiet_wait() {
    constexpr Nanos kQuiet = 2 * kSecond;
    Nanos mark = svc_.now();
    for (;;) {
      const size_t waiting = svc_.serial_waiting();
      if (waiting > 1) {
        svc_.serial_read(waiting - 1);
        mark = svc_.now();
        continue;
      }
      if (svc_.now() - mark > kQuiet) return;
      svc_.wait(mark + kQuiet + 1);
    }
  }

  App& app_;
  State& st_;
  Services& svc_;
  Screen& s_;
  int last_ = kNoByte;  // the byte last read, kept across passes
  int64_t count_ = 0;   // header bytes, then data bytes written
  int32_t file_length_ = 0;
  int32_t block_ = 0;
  Nanos start_ = 0;  // when RF went out
  // The digits of "Bytes received :- n", one column after the label.
  CounterDigits received_digits_{s_, 9, 14 + static_cast<int>(sizeof kBytesReceived - 1) + 1};
};

}  // namespace

void yapp_download(App& app) {
  Download(app).run();
}

}  // namespace kestav
