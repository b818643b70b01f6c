// SPDX-License-Identifier: GPL-3.0-or-later
// POST: the named file goes to the TNC byte by byte, its line ends reduced
// to CR, shown in the TNC window as it goes; XOFF from the TNC holds the
// sending until XON, CTRL-B stops it.
//
// Line ends: CR is one, and so is an LF that does not follow a CR, so that
// files with CR LF, CR or LF line ends all reach the TNC as lines ended by
// CR; the LF of a CR LF is dropped. Only a regular file is posted: a named
// pipe would hold the program until something writes into it, a device may
// never end, a folder has no bytes; such a name is refused in words before
// anything is sent, and the prompt comes again.
//
// Sending and flow control. The line sets the pace: a byte goes to the
// serial channel only while the program is at most a UART's FIFO ahead of
// what the line carries at its speed (SerialChannel::line_room), so the
// TNC's XOFF finds little under way. Before every byte what the driver has
// received is taken in and goes through the XON/XOFF handler (also the
// receive event), which holds the program inside it while the TNC has said
// XOFF (CTRL-B ends that pause too); the keyboard is looked at there as
// well. Without room on the line the posting waits in the one wait until
// there is, and a flush that waits for a slow or stuck port can be stopped
// with CTRL-B like the sending itself.
//
// The file is read in chunks; the file position still names the next byte
// to send, and the end of the file is where a read comes back empty, so
// exactly the bytes of the file are sent.
#include "commands/posting.h"

#include <optional>

#include "commands/channel_closer.h"
#include "core/abort_check.h"
#include "core/error_handler.h"
#include "core/flow_control.h"
#include "core/line_input.h"
#include "core/windows.h"

namespace kestav {
namespace {

constexpr int kFileChannel = 3;
constexpr size_t kReadChunk = 4096;

// Line labels of the posting steps.
constexpr int kLabelSetUp = 2000, kLabelOpen = 2001, kLabelCheck = 2002, kLabelAbort = 2003,
              kLabelByte = 2005;
constexpr int kLabelRead = 2004, kLabelClose = 2200, kLabelNotice = 2210, kLabelPrompt = 2250;

// The XON/XOFF handler as the receive event, switched off on every way out.
class FlowControl {
 public:
  explicit FlowControl(App& app) : svc_(app.svc) {
    forget_pause(app);
    svc_.loop.set_receive_handler([&app] { xon_xoff_handler(app); });
    svc_.loop.receive_event(true);
  }
  ~FlowControl() { svc_.loop.receive_event(false); }
  FlowControl(const FlowControl&) = delete;
  FlowControl& operator=(const FlowControl&) = delete;

 private:
  Services& svc_;
};

class Posting {
 public:
  explicit Posting(App& app) : app_(app), svc_(app.svc), s_(app.scr()) {}

  // One run from the prompt on; false when the file was not found and the
  // prompt is to come again.
  bool run() {
    if (!ask_file_name()) return true;
    if (const std::string what = Files::not_a_file(name_); !what.empty()) {
      refuse(what);
      return false;
    }
    set_up_tnc();
    std::optional<FlowControl> flow(std::in_place, app_);
    ChannelCloser closer(svc_.files, kFileChannel);
    app_.label = kLabelOpen;
    position_ = 1;
    const Recovery r = guarded(
        app_, [&] { svc_.files.open(kFileChannel, name_, Files::Mode::BinaryRead); }, Offer::PromptAgain);
    if (r.kind == Recovery::PromptAgain) return false;
    const bool whole = send_file();
    app_.label = kLabelClose;
    svc_.files.close(kFileChannel);
    flow.reset();
    // A stopped posting has said so; only the whole file gets the notice.
    if (whole) print_notice();
    return true;
  }

 private:
  // The file-name prompt. False when the answer is empty.
  bool ask_file_name() {
    app_.label = kLabelPrompt;
    name_ = input(app_, "File Name to Send :- ", false);
    if (name_.empty()) return false;
    enter_tnc_window(app_);
    return true;
  }

  // What is not a regular file, said in the TNC window as the report of a
  // file that is not there is; nothing has gone to the TNC.
  void refuse(const std::string& what) {
    app_.label = kLabelPrompt;
    const int fg = s_.fg(), bg = s_.bg();
    s_.set_colors(colour::kFrame);
    s_.print(name_ + " is " + what + ", not a file: only a file can be posted.");
    s_.newline();
    s_.set_colors(fg, bg);
    select_command_window(app_);
  }

  // Flow control on, then the TNC's replies dropped.
  void set_up_tnc() {
    app_.label = kLabelSetUp;
    clear_stop_request(app_);
    svc_.serial.send(std::string(1, kBreakChar));
    svc_.serial.send_line("FLOW ON");
    svc_.serial.send_line("XOFF $13");
    svc_.serial.send_line("XON  $11");
    svc_.serial.send_line("CONV");
    svc_.clock.delay(2);
    while (const size_t n = svc_.serial.waiting()) svc_.serial.read(n);
  }

  void report_abort() {
    app_.label = kLabelAbort;
    s_.newline();
    s_.print("[ Keyboard ABORT ]");
    s_.newline();
    svc_.serial.send_line("");
    svc_.serial.send_line(" [ keyboard ABORT ]");
  }

  // Sends the open file from the file position on, until its end (true) or
  // CTRL-B (false). Before each byte that goes out: what the TNC sent is
  // taken in and acted on, the keyboard and the signals get their turn, and
  // the line must have room.
  bool send_file() {
    std::string chunk;
    size_t next = 0;
    bool after_cr = false;  // the byte before was a CR
    // A port that stops taking bytes holds the sending inside a flush; CTRL-B
    // ends that wait too, and what was not sent is dropped.
    const StopCheck stop = [this] { return stop_requested(app_); };
    for (;;) {
      if (next == chunk.size()) {
        app_.label = kLabelRead;
        svc_.files.seek(kFileChannel, position_);
        chunk = svc_.files.read_bytes(kFileChannel, kReadChunk);
        next = 0;
        if (chunk.empty()) break;
      }
      const char byte = chunk[next];
      if (byte == '\n' && after_cr) {  // the rest of a CR LF
        after_cr = false;
        ++next;
        ++position_;
        continue;
      }
      app_.label = kLabelCheck;
      if (!svc_.serial.flush(stop)) break;
      svc_.loop.boundary();
      // The handler takes one byte a call: give it all that came, so that a
      // TNC echoing what it gets does not bury its XOFF behind the echo.
      while (!app_.flow.stop_requested && svc_.serial.waiting() > 0) xon_xoff_handler(app_);
      if (stop_requested(app_)) break;
      if (svc_.serial.line_room() == 0) {
        svc_.serial.wait_line();
        continue;
      }
      app_.label = kLabelByte;
      if (byte == '\r' || byte == '\n') {
        s_.newline();
        svc_.serial.send("\r");
        app_.log.sent_line(line_sent_);
        line_sent_.clear();
      } else {
        s_.put(static_cast<uint8_t>(byte));
        svc_.serial.send(std::string_view(&byte, 1));
        line_sent_ += byte;
      }
      ++bytes_sent_;
      after_cr = byte == '\r';
      ++next;
      ++position_;
    }
    // A last line without its line end goes into the session log as it is.
    if (!line_sent_.empty()) app_.log.sent_line(line_sent_);
    if (app_.flow.stop_requested || !svc_.serial.flush(stop)) {
      app_.log.note("POST " + name_ + ": " + std::to_string(bytes_sent_) + " bytes sent, stopped");
      report_abort();
      return false;
    }
    app_.log.note("POST " + name_ + ": " + std::to_string(bytes_sent_) + " bytes sent, complete");
    return true;
  }

  void print_notice() {
    app_.label = kLabelNotice;
    s_.newline();
    s_.newline();
    auto line = [this](uint8_t left, const std::string& middle, uint8_t right) {
      s_.put(left);
      s_.print(middle);
      s_.put(right);
      s_.newline();
    };
    const std::string rule(16, '\xcd');
    line(201, rule, 187);
    line(186, "  END OFF FILE  ", 186);
    line(186, "   FILE  SENT   ", 186);
    line(200, rule, 188);
    for (int i = 0; i < 6; ++i) s_.newline();
  }

  App& app_;
  Services& svc_;
  Screen& s_;
  std::string name_;        // the file to post
  int64_t position_ = 0;    // the next byte to send, from 1
  std::string line_sent_;   // the line being posted, for the session log
  int64_t bytes_sent_ = 0;  // bytes handed to the port, a line end as one
};

}  // namespace

void post_file(App& app) {
  while (!Posting(app).run()) {
  }
}

}  // namespace kestav
