// SPDX-License-Identifier: GPL-3.0-or-later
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
//   (yapp::received_name: no control bytes, no leading dot, the code page's
//   letters in UTF-8), so the file stays in the current directory; an
//   empty, "." or ".." part leaves the data in TEMPYAPP.YAP. The panel's
//   "File Name Found :- " shows the name as announced, in glyphs. The rename
//   never replaces a file: a taken name (TEMPYAPP.YAP itself in any letter
//   case among them) asks for another one.
//   A name typed there is cut the same way, and one that leaves nothing
//   counts as taken: it is asked for again rather than leaving the data in
//   TEMPYAPP.YAP.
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
// - A file takes the announced name only when its EF came (and it is on
//   the disk). One that ended before -- CTRL-B, however many bytes had
//   come -- keeps them as NAME.part (a number added when that is taken),
//   and the screen says how many of how many bytes arrived; with no byte
//   it stays the empty TEMPYAPP.YAP.
// - While EF is awaited, a DT is a block like the ones before (a sender
//   with more than it announced, or with a length that is no number): its
//   data is written and counted, never searched for EF or ET. The screen
//   then shows the size received beside the one announced.
// - Data an earlier download left in TEMPYAPP.YAP is moved to a free name
//   (TEMPYAPP-1.YAP, ...) before the file is emptied.
// - A failure that leaves the download early closes TEMPYAPP.YAP, puts the
//   screen back and takes the TNC out of transparent mode before the error
//   handler reports it (or retries the main loop's pass).
#include "yapp/download.h"

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/abort_check.h"
#include "core/line_input.h"
#include "core/rename_until_free.h"
#include "core/windows.h"
#include "platform/cp437.h"
#include "platform/kerror.h"
#include "yapp/packets.h"
#include "yapp/panel.h"
#include "yapp/transfer.h"

namespace kestav {
namespace {

using yapp::Got;
using yapp::PairMatcher;

constexpr char kTempName[] = "TEMPYAPP.YAP";
// Added to the name of a file that stopped short of its end.
constexpr char kPartSuffix[] = ".part";
constexpr int kTempChannel = 2;
constexpr int kPanelBottom = 14;

// Line labels of the download steps.
constexpr int kLabelFirstByte = 620, kLabelFirstKey = 625, kLabelClose = 630, kLabelRename = 639;
constexpr int kLabelBack = 640, kLabelDone = 700, kLabelHandshake = 710, kLabelHandshakeWait = 715;
constexpr int kLabelHeaderWait = 720, kLabelHeaderKey = 722, kLabelHeaderLength = 730, kLabelHeaderText = 740;
constexpr int kLabelHeaderRead = 750, kLabelNameShown = 751, kLabelLength = 753, kLabelBlocks = 755;
constexpr int kLabelBlock = 756, kLabelBlockByte = 757, kLabelBlockData = 760, kLabelBlockDone = 770;
constexpr int kLabelAwaitEf = 775, kLabelAwaitEt = 776, kLabelSignedOff = 790;

constexpr NameQuestion kNameTaken{NameQuestion::InCommandWindow, "*** File Already Exists ***",
                                  "Enter a different file name"};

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
  explicit Download(App& app) : app_(app), svc_(app.svc), s_(app.scr()) {}

  void run() {
    if (!ask_request()) return;
    try {
      set_up();
      exchange();
      finish();
    } catch (const KError&) {
      abandon();
      app_.log.note(log_name() + (header_read_ ? ": " + counts() + ", failed" : ": failed") +
                    "; the data is in " + kTempName);
      throw;
    }
  }

 private:
  void exchange() {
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
  }

  void send(const std::string& packet) {
    // Two writes back to back, nothing between them.
    svc_.serial.send(packet.substr(0, 1));
    svc_.serial.send(packet.substr(1));
  }

  // ---- stage 1: request, TNC set-up, panel

  bool ask_request() {
    copy_ = s_.cells();
    clear_stop_request(app_);
    select_command_window(app_);
    request_ = line_input(app_, "Text to send to sender :- ");
    return !request_.empty();
  }

  void set_up() {
    s_.newline();
    enter_tnc_window(app_);
    s_.print("TNC changing to Transparent mode");
    s_.newline();
    leftover_ = keep_leftover(kTempName);
    svc_.files.open(kTempChannel, kTempName, Files::Mode::Output);
    svc_.serial.send_line(request_);
    transparent_ = true;
    yapp::enter_transparent(app_, {"streamev off", "8 on", "USERS 1", "TRANS"});
    draw_panel();
    name_.clear();
    count_ = 0;
  }

  void draw_panel() {
    s_.clear();
    draw_transfer_box(s_, kPanelBottom);
    s_.set_colors(colour::kLightMagenta, colour::kBlue);
    print_at(s_, 4, 31, "YAPP Receive");
    s_.newline();
    s_.set_colors(colour::kCyan, colour::kBlue);
    print_at(s_, 13, 16, "CTRL-B will EXIT Yapp Download at any time");
    s_.newline();
    s_.set_colors(colour::kBrown, colour::kBlue);
    blank_at(s_, 6, 23, 20);
    print_at(s_, 6, 23, "Waiting for Yapp Hand shake");
    s_.newline();
  }

  // ---- stage 2: nothing has come yet

  // The port is looked at and waited on at 620, a key is checked at 625.
  Stage first_byte() {
    for (;;) {
      app_.label = kLabelFirstByte;
      if (svc_.serial.waiting() > 0) return Stage::Handshake;
      if (svc_.loop.key_waiting()) {
        app_.label = kLabelFirstKey;
        abort_key_check(app_);
        continue;
      }
      if (app_.flow.stop_requested) return Stage::Finish;
      svc_.loop.wait();
    }
  }

  // ---- stage 3: ENQ, then (at once or later) 1, answered RR. With
  // enq_seen the ENQ came while waiting for HD.

  Stage handshake(bool enq_seen) {
    app_.label = kLabelHandshake;
    PairMatcher si(yapp::kEnq, 1);
    if (enq_seen)
      si.arm();
    else
      name_.clear();
    for (;;) {
      app_.label = kLabelHandshakeWait;
      const yapp::Next n = yapp::next_byte(app_);
      if (n.got == Got::Stop) return Stage::Finish;
      if (si.feed(n.byte) == PairMatcher::Result::Complete) break;
    }
    send(yapp::packet_rr());
    s_.set_colors(colour::kBrown, colour::kBlue);
    blank_at(s_, 6, 18, 35);
    print_at(s_, 6, 30, "HANDSHAKE DONE");
    s_.newline();
    return Stage::WaitHeader;
  }

  // ---- stage 4: RR sent, HD expected

  Stage wait_header(bool& enq_seen) {
    app_.label = kLabelHeaderWait;
    const yapp::Next n = yapp::next_byte(app_);
    app_.label = kLabelHeaderKey;
    if (n.got == Got::Stop) return Stage::Finish;
    if (n.byte == yapp::kEnq) {
      enq_seen = true;  // a repeated SI: the next 1 gets a new RR
      return Stage::Handshake;
    }
    if (n.byte == yapp::kSoh) return Stage::ReadHeader;
    return Stage::FirstByte;  // the next byte starts a new handshake
  }

  // ---- stage 5: L, the header text, name and length, answered RF

  Stage read_header() {
    app_.label = kLabelHeaderLength;
    const yapp::Next l = yapp::next_byte(app_);
    if (l.got == Got::Stop) return Stage::Finish;

    app_.label = kLabelHeaderText;
    std::string text;
    const size_t wanted = l.byte;
    while (text.size() < wanted) {
      if (const size_t n = svc_.serial.waiting()) {
        text += svc_.serial.read(std::min(n, wanted - text.size()));
        continue;
      }
      if (!yapp::byte_arrives(app_)) return Stage::Finish;
    }
    count_ = 0;

    app_.label = kLabelHeaderRead;
    const yapp::Header h = yapp::parse_header(text);
    name_ = h.name;
    app_.label = kLabelNameShown;
    if (stop_requested(app_)) return Stage::Finish;
    s_.set_colors(colour::kReceived);
    blank_at(s_, 6, 14, 35);
    print_at(s_, 6, 14, "File Name Found :- ");
    s_.print(name_);  // as announced, each byte its glyph
    s_.newline();

    app_.label = kLabelLength;
    if (stop_requested(app_)) return Stage::Finish;
    file_length_ = h.length;
    header_read_ = true;

    app_.label = kLabelBlocks;
    blank_at(s_, 7, 14, 20);
    print_at(s_, 7, 14, "The File Length is :- ");
    s_.print_number(file_length_);
    s_.newline();
    print_at(s_, 8, 14, "The number of blocks will be :- ");
    s_.print_number(static_cast<double>(yapp::block_total(file_length_)));
    s_.print(" Blocks");
    send(yapp::packet_rf());
    s_.set_colors(colour::kTyped);
    count_ = 0;
    block_ = 0;
    start_ = svc_.clock.now();
    return Stage::Data;
  }

  // ---- stage 6: DT packets until the announced length is reached

  Stage receive_data(bool& etx_seen) {
    for (;;) {
      app_.label = kLabelBlock;
      ++block_;
      switch (receive_block(false)) {
        case BlockEnd::Stop:
          return Stage::Finish;
        case BlockEnd::EndOfFile:
          etx_seen = true;
          return Stage::Closing;
        case BlockEnd::Complete:
          break;
      }
      app_.label = kLabelBlockDone;
      const bool more = count_ < file_length_;
      show_block_progress(more);
      if (!more) return Stage::Closing;
    }
  }

  enum class BlockEnd { Complete, Stop, EndOfFile };

  // One DT: STX (already read with stx_read), L, the data, written and
  // counted. EndOfFile: ETX where the first DT of an empty file would start.
  BlockEnd receive_block(bool stx_read) {
    int in_block = stx_read ? 1 : 0;  // bytes of this DT so far, STX and L included
    int block_length = 3;             // data bytes expected, once L is known
    for (;;) {
      app_.label = kLabelBlockByte;
      const size_t waiting = svc_.serial.waiting();
      if (waiting == 0) {
        if (!yapp::byte_arrives(app_)) return BlockEnd::Stop;
        continue;
      }
      if (in_block < 2) {
        const uint8_t b = svc_.serial.read_byte();
        ++in_block;
        if (in_block == 1 && b != yapp::kStx) {
          // EF where the first DT of an empty file would start.
          if (b == yapp::kEtx && file_length_ == 0 && block_ == 1) return BlockEnd::EndOfFile;
          in_block = 0;  // dropped; still looking for STX
          continue;
        }
        if (in_block == 2) block_length = static_cast<int>(yapp::dt_length(b));
        continue;
      }
      app_.label = kLabelBlockData;
      const size_t left = static_cast<size_t>(block_length + 2 - in_block);
      const std::string data = svc_.serial.read(std::min(waiting, left));
      svc_.files.write(kTempChannel, data);
      show_bytes_received(++count_);
      for (size_t i = 1; i < data.size(); ++i) show_next_count(++count_);
      in_block += static_cast<int>(data.size());
      if (in_block == block_length + 2) return BlockEnd::Complete;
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
    const double seconds = std::round(static_cast<double>(svc_.clock.now() - start_) / kSecond);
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
    if (!await_ef(etx_seen)) return Stage::Finish;
    // AF tells the sender its file has arrived: the data must be on the
    // disk first. A full disk shows here at the latest, as its own error,
    // and nothing is acknowledged.
    svc_.files.sync(kTempChannel);
    whole_ = true;
    send(yapp::packet_af());
    PairMatcher et(yapp::kEot, 1);
    if (!await_pair(kLabelAwaitEt, et)) return Stage::Finish;
    // The same before AT: the file is closed (and found complete) first.
    svc_.files.close(kTempChannel);
    send(yapp::packet_at());
    app_.label = kLabelSignedOff;
    // Back to the waiting loop: a waiting key still goes to the abort-key
    // check, and the transfer ends.
    if (svc_.loop.key_waiting()) abort_key_check(app_);
    return Stage::Finish;
  }

  // EF: ETX, then (not necessarily at once) 1. A DT that comes first is a
  // block like the ones before it, from a sender that has more than it
  // announced: its data is written and counted, never searched for EF.
  // False on a stop.
  bool await_ef(bool etx_seen) {
    PairMatcher ef(yapp::kEtx, 1);
    if (etx_seen) ef.arm();
    for (;;) {
      app_.label = kLabelAwaitEf;
      const yapp::Next n = yapp::next_byte(app_);
      if (n.got == Got::Stop) return false;
      if (n.byte == yapp::kStx) {
        ef.reset();
        app_.label = kLabelBlock;
        ++block_;
        if (receive_block(true) == BlockEnd::Stop) return false;
        app_.label = kLabelBlockDone;
        show_block_progress(false);
        continue;
      }
      if (ef.feed(n.byte) == PairMatcher::Result::Complete) return true;
    }
  }

  // Until the pair is complete; false on a stop.
  bool await_pair(int label, PairMatcher& pair) {
    for (;;) {
      app_.label = label;
      const yapp::Next n = yapp::next_byte(app_);
      if (n.got == Got::Stop) return false;
      if (pair.feed(n.byte) == PairMatcher::Result::Complete) return true;
    }
  }

  // ---- stage 8: close, rename, screen back, TNC out of transparent mode

  void finish() {
    app_.label = kLabelClose;
    clear_stop_request(app_);
    svc_.files.close(kTempChannel);

    app_.label = kLabelRename;
    const std::string stored = yapp::received_name(name_);
    std::string kept = kTempName;  // where the data is now
    if (whole_ && !stored.empty()) {
      // Each name, the announced one and every one typed when it is taken,
      // is cut the same way. A typed answer that names no file here cannot
      // be used, and the temporary name in another letter case would be
      // emptied by the next download: both count as taken, like the name
      // itself.
      kept = rename_until_free(app_, kLabelRename, kTempName, name_, kNameTaken, [](std::string_view name) {
        std::string cut = yapp::received_name(name);
        return same_letters(cut, kTempName) ? std::string() : cut;
      });
    } else if (!stored.empty() && count_ > 0) {
      // Ended before its end of file: the bytes so far, under a name that
      // says so.
      kept = Files::rename_to_free_name(kTempName, stored + kPartSuffix);
    }

    app_.label = kLabelBack;
    svc_.clock.delay(1.5);
    select_tnc_window(app_);
    s_.clear();
    s_.set_cells(copy_);
    s_.print(" Attempting to exit Transparent mode ");
    s_.newline();
    tell_where(kept);
    log_result(kept);
    quiet_wait();
    transparent_ = false;
    yapp::leave_transparent(app_, "conv");
    app_.label = kLabelDone;
  }

  // Below the exit notice, what the user cannot tell from the name alone: a
  // download that stopped short, a size that is not the one announced, an
  // earlier download's data moved out of the way.
  void tell_where(const std::string& kept) {
    const std::string shown = cp437::from_utf8(kept);
    if (leftover_) line(std::string(kTempName) + " from before kept as " + cp437::from_utf8(*leftover_));
    if (!header_read_) return;
    if (!whole_)
      line("Download stopped: " + counts() + (count_ > 0 ? ", kept as " + shown : ""));
    else if (count_ != file_length_)
      line(shown + ": " + std::to_string(count_) + " bytes received, " + std::to_string(file_length_) +
           " announced");
  }

  void line(const std::string& text) {
    s_.print(text);
    s_.newline();
  }

  std::string counts() const {
    return std::to_string(count_) + " of " + std::to_string(file_length_) + " bytes";
  }
  // "YAPP download NAME", the name as announced, in UTF-8.
  std::string log_name() const {
    std::string name = "YAPP download";
    if (!header_read_) return name;
    name += ' ';
    for (const char c : name_) cp437::append_utf8(name, cp437::to_unicode(static_cast<uint8_t>(c)));
    return name;
  }
  // The session log's note of what the download did; never its data.
  void log_result(const std::string& kept) {
    if (!header_read_) {
      app_.log.note(log_name() + ": stopped before a file was announced");
      return;
    }
    std::string note = log_name() + ": " + counts() + (whole_ ? ", complete" : ", stopped");
    if (count_ > 0 || whole_) note += ", kept as " + kept;
    app_.log.note(note);
  }

  // A failure that leaves the download before its finish (one the error
  // handler retries among them): no channel stays open and the TNC leaves
  // transparent mode, as at the finish. What was received stays in
  // TEMPYAPP.YAP. The failure's label is what the handler reports.
  void abandon() { yapp::abandon_transfer(app_, kTempChannel, copy_, transparent_, "conv"); }

  // Until the line has been quiet for more than 2 seconds; a single waiting
  // byte is left for the main loop.
  void quiet_wait() {
    constexpr Nanos kQuiet = 2 * kSecond;
    Nanos mark = svc_.clock.now();
    for (;;) {
      const size_t waiting = svc_.serial.waiting();
      if (waiting > 1) {
        svc_.serial.read(waiting - 1);
        mark = svc_.clock.now();
        continue;
      }
      if (svc_.clock.now() - mark > kQuiet) return;
      svc_.loop.wait(mark + kQuiet + 1);
    }
  }

  App& app_;
  Services& svc_;
  Screen& s_;
  Screen::Cells copy_{};                 // the screen before the command, back at the finish
  std::string request_;                  // the line for the other station
  std::optional<std::string> leftover_;  // where an earlier TEMPYAPP.YAP went
  bool transparent_ = false;             // the TNC was told TRANS and not yet taken out
  bool header_read_ = false;             // HD came: the length is known
  bool whole_ = false;                   // EF came and the file is on the disk
  std::string name_;                     // the name the sender announced
  int64_t count_ = 0;                    // header bytes, then data bytes written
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
