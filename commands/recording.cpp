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
#include "startup/error_handler.h"
#include "terminal/screen_frame.h"

namespace kestav {
namespace {

constexpr int kFileChannel = 2;
constexpr char kTempName[] = "TEMP.FIL";

enum class Answer { Start, Cancel, Again };

Answer judge(const std::string& a) {
  if (a.empty() || a == "Y" || a == "y" || a == "YES" || a == "yes") return Answer::Start;
  if (a == "N" || a == "n") return Answer::Cancel;
  return Answer::Again;
}

// The three questions until a yes or a no. Returns the message to send, or
// nothing when the user said no.
std::optional<std::string> ask(App& app) {
  State& st = app.st;
  Services& svc = app.svc;
  Screen& s = app.scr();
  for (;;) {
    st.label = 2350;
    st.file_name = svc.input("File Name to Record in to :- ", false);
    std::string message = svc.input("Message to be sent to TNC :- ", false);
    st.last_key = svc.input("Are you ready ");
    switch (judge(st.last_key)) {
      case Answer::Start:
        s.newline();
        s.print("CTRL-B to halt recording");
        s.newline();
        return message;
      case Answer::Cancel:
        return std::nullopt;
      case Answer::Again:
        break;
    }
  }
}

void record_byte(App& app) {
  State& st = app.st;
  Services& svc = app.svc;
  Screen& s = app.scr();
  st.label = 2540;
  const uint8_t byte = svc.serial_read_byte();
  st.current_byte.assign(1, static_cast<char>(byte));
  st.label = 2545;
  switch (byte) {
    case '\n':
      break;
    case '\v':
    case '\f':
      s.put('.');
      break;
    case '\r':
      s.newline();
      svc.files.write_line(kFileChannel, "");
      return;
    default:
      s.put(byte);
  }
  svc.files.write(kFileChannel, st.current_byte);
}

void handle_key(App& app) {
  State& st = app.st;
  Screen& s = app.scr();
  st.label = 2549;
  if (app.svc.read_key() != "\x02") return;
  st.label = 2550;
  st.command_state = 2;
  app.svc.files.write_line(kFileChannel, "");
  app.svc.files.write_line(kFileChannel, "[ ABORTED via keyboard ]");
  // On the disk before the screen says the session is closed and the file
  // takes its name; a disk that cannot keep it says so here.
  app.svc.files.sync(kFileChannel);
  s.set_colors(12, std::nullopt);
  s.newline();
  s.print("[ Save session closed ]");
  s.newline();
}

void record(App& app, const std::string& message) {
  State& st = app.st;
  Services& svc = app.svc;
  Screen& s = app.scr();
  st.label = 2500;
  svc.serial_send_line(message);
  st.command_state = 0;
  enter_tnc_window(app);
  s.set_colors(15, std::nullopt);
  s.newline();
  while (st.command_state != 2) {
    st.label = 2535;
    bool busy = false;
    if (svc.serial_waiting() > 0) {
      record_byte(app);
      busy = true;
    }
    if (svc.key_waiting()) {
      handle_key(app);
      busy = true;
    }
    if (busy) {
      svc.boundary();
    } else {
      svc.files.flush_all();
      svc.wait();
    }
  }
}

// TEMP.FIL takes the chosen name. A taken name goes to the error handler,
// which asks for another and continues here. An empty name counts as taken,
// so that the user is asked for a name instead of the program ending.
void rename_recording(App& app) {
  State& st = app.st;
  for (;;) {
    try {
      guarded(app, [&] {
        st.label = 2599;
        if (st.file_name.empty()) throw KError(err::kFileAlreadyExists);
        Files::rename(kTempName, st.file_name);
      });
      return;
    } catch (const ContinueAt& c) {
      if (c.label != 2599) throw;
    }
  }
}

}  // namespace

void record_session(App& app) {
  State& st = app.st;
  Services& svc = app.svc;
  st.label = 2300;
  svc.files.open(kFileChannel, kTempName, Files::Mode::Output);
  {
    ChannelCloser closer(svc.files, kFileChannel);
    const std::optional<std::string> message = ask(app);
    if (!message) {
      svc.files.close(kFileChannel);
      Files::remove(kTempName);
      return;
    }
    record(app, *message);
    st.label = 2590;
    st.command_state = 0;
    svc.files.close(kFileChannel);
  }
  rename_recording(app);
  app.scr().set_colors(14, std::nullopt);
}

}  // namespace kestav
