// SPDX-License-Identifier: GPL-3.0-or-later
// SAVE: what the TNC sends is shown and written to TEMP.FIL until CTRL-B,
// then TEMP.FIL takes the name the user chose.
//
// Nothing received is lost: the file's buffered output goes to the disk
// before every wait, and when the program is ended during a recording (the
// break key or a signal end it from a wait) the channel is closed as the
// ending passes, so the data stays in TEMP.FIL. After CTRL-B the file is
// synced to the disk before the session is called closed: a full disk
// ends in the error handler's report with the recording still TEMP.FIL,
// never in a short file under the chosen name.
#include "commands/recording.h"

#include <optional>

#include "commands/channel_closer.h"
#include "core/abort_check.h"
#include "core/line_input.h"
#include "core/received_text.h"
#include "core/rename_until_free.h"
#include "core/windows.h"
#include "platform/cp437.h"
#include "platform/keys.h"

namespace kestav {
namespace {

constexpr int kFileChannel = 2;
constexpr char kTempName[] = "TEMP.FIL";

// Line labels of the recording steps.
constexpr int kLabelOpen = 2300, kLabelAsk = 2350, kLabelMessage = 2500, kLabelLoop = 2535, kLabelRead = 2540;
constexpr int kLabelWrite = 2545, kLabelKey = 2549, kLabelHalt = 2550, kLabelClose = 2590,
              kLabelRename = 2599;

constexpr NameQuestion kNameTaken{NameQuestion::OverScreenCopy, "*** File already exists ***",
                                  "Enter different name for file :- "};

enum class Answer { Start, Cancel, Again };

Answer judge(const std::string& a) {
  if (a.empty() || a == "Y" || a == "y" || a == "YES" || a == "yes") return Answer::Start;
  if (a == "N" || a == "n") return Answer::Cancel;
  return Answer::Again;
}

class Recording {
 public:
  explicit Recording(App& app) : app_(app), svc_(app.svc), s_(app.scr()) {}

  void run() {
    app_.label = kLabelOpen;
    keep_earlier_recording();
    svc_.files.open(kFileChannel, kTempName, Files::Mode::Output);
    {
      ChannelCloser closer(svc_.files, kFileChannel);
      const std::optional<std::string> message = ask();
      if (!message) {
        svc_.files.close(kFileChannel);
        Files::remove(kTempName);
        return;
      }
      record(*message);
      app_.label = kLabelClose;
      clear_stop_request(app_);
      svc_.files.close(kFileChannel);
    }
    rename_recording();
    s_.set_colors(colour::kYellow, std::nullopt);
  }

 private:
  // What an earlier recording left in TEMP.FIL (the port lost, the disk
  // full) is moved to a free name before TEMP.FIL is emptied; the TNC
  // window says where.
  void keep_earlier_recording() {
    const std::optional<std::string> kept = keep_leftover(kTempName);
    if (!kept) return;
    enter_tnc_window(app_);
    s_.print(std::string(kTempName) + " from before kept as " + cp437::from_utf8(*kept));
    s_.newline();
    save_tnc_cursor(app_);
    select_command_window(app_);
  }

  // The three questions until a yes or a no. Returns the message to send,
  // or nothing when the user said no.
  std::optional<std::string> ask() {
    for (;;) {
      app_.label = kLabelAsk;
      name_ = input(app_, "File Name to Record in to :- ", false);
      std::string message = input(app_, "Message to be sent to TNC :- ", false);
      switch (judge(input(app_, "Are you ready "))) {
        case Answer::Start:
          s_.newline();
          s_.print("CTRL-B to halt recording");
          s_.newline();
          return message;
        case Answer::Cancel:
          return std::nullopt;
        case Answer::Again:
          break;
      }
    }
  }

  // Shown by the rules of received text, with a BEL's glyph printed; into
  // the file as it came, a CR as the disk line end CR LF.
  void record_byte() {
    app_.label = kLabelRead;
    const uint8_t byte = svc_.serial.read_byte();
    app_.label = kLabelWrite;
    const char c = static_cast<char>(byte);
    print_received(s_, std::string_view(&c, 1), kRecordingRules, decoder_);
    if (byte == '\r')
      svc_.files.write_line(kFileChannel, "");
    else
      svc_.files.write(kFileChannel, std::string_view(&c, 1));
  }

  void handle_key() {
    app_.label = kLabelKey;
    if (svc_.loop.read_key() != key::kCtrlB) return;
    app_.label = kLabelHalt;
    request_stop(app_);
    svc_.files.write_line(kFileChannel, "");
    svc_.files.write_line(kFileChannel, "[ ABORTED via keyboard ]");
    // On the disk before the screen says the session is closed and the file
    // takes its name; a disk that cannot keep it says so here.
    svc_.files.sync(kFileChannel);
    s_.set_colors(colour::kLightRed, std::nullopt);
    s_.newline();
    s_.print("[ Save session closed ]");
    s_.newline();
  }

  void record(const std::string& message) {
    app_.label = kLabelMessage;
    svc_.serial.send_line(message);
    clear_stop_request(app_);
    enter_tnc_window(app_);
    s_.set_colors(colour::kWhite, std::nullopt);
    s_.newline();
    while (!app_.flow.stop_requested) {
      app_.label = kLabelLoop;
      bool busy = false;
      if (svc_.serial.waiting() > 0) {
        record_byte();
        busy = true;
      }
      if (svc_.loop.key_waiting()) {
        handle_key();
        busy = true;
      }
      if (busy) {
        svc_.loop.boundary();
      } else {
        svc_.files.flush_all();
        svc_.loop.wait();
      }
    }
  }

  // TEMP.FIL takes the chosen name; while it is taken (an empty name too),
  // the user is asked for another one over the folder's listing.
  void rename_recording() { name_ = rename_until_free(app_, kLabelRename, kTempName, name_, kNameTaken); }

  App& app_;
  Services& svc_;
  Screen& s_;
  std::string name_;                       // the name the recording is to take
  TextDecoder decoder_{app_.code_page()};  // what is shown, in the station's code page
};

}  // namespace

void record_session(App& app) {
  Recording(app).run();
}

}  // namespace kestav
