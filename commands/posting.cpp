// POST: the named file goes to the TNC byte by byte, its line ends reduced
// to CR, shown in the TNC window as it goes; XOFF from the TNC holds the
// sending until XON, CTRL-B stops it.
//
// Sending and flow control. Bytes are handed to the serial channel one at a
// time but reach the driver in batches of kPostBatch file bytes: after each
// batch the channel is flushed and what the TNC sent meanwhile is taken in,
// so an XOFF stops the sending within one batch. Between batches every byte
// received goes through the XON/XOFF handler (also the receive event), which
// holds the program inside it while the TNC has said XOFF (CTRL-B ends that
// pause too); the keyboard is looked at there as well.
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
#include "core/windows.h"

namespace kestav {
namespace {

constexpr int kFileChannel = 3;
constexpr size_t kReadChunk = 4096;

// The XON/XOFF handler as the receive event, switched off on every way out.
class FlowControl {
 public:
  explicit FlowControl(App& app) : svc_(app.svc) {
    app.st.paused = false;
    app.st.last_flow_byte.clear();
    svc_.set_receive_handler([&app] { xon_xoff_handler(app); });
    svc_.receive_event(true);
  }
  ~FlowControl() { svc_.receive_event(false); }
  FlowControl(const FlowControl&) = delete;
  FlowControl& operator=(const FlowControl&) = delete;

 private:
  Services& svc_;
};

// The file-name prompt. False when the answer is empty.
bool ask_file_name(App& app) {
  State& st = app.st;
  st.label = 2250;
  st.command_line.assign(1, kHandledMark[0]);
  st.file_name = app.svc.input("File Name to Send :- ", false);
  if (st.file_name.empty()) return false;
  enter_tnc_window(app);
  return true;
}

// Flow control on, then the TNC's replies dropped.
void set_up_tnc(App& app) {
  State& st = app.st;
  Services& svc = app.svc;
  st.label = 2000;
  st.command_state = 0;
  svc.serial_send(std::string(1, st.break_char));
  svc.serial_send_line("FLOW ON");
  svc.serial_send_line("XOFF $13");
  svc.serial_send_line("XON  $11");
  svc.serial_send_line("CONV");
  svc.delay(2);
  while (const size_t n = svc.serial_waiting()) svc.serial_read(n);
}

void report_abort(App& app) {
  Screen& s = app.scr();
  app.st.label = 2003;
  s.newline();
  s.print("[ Keyboard ABORT ]");
  s.newline();
  app.svc.serial_send_line("");
  app.svc.serial_send_line(" [ keyboard ABORT ]");
}

// Sends the open file from the file position on, until its end or CTRL-B.
// Between two batches: the batch goes to the driver, what the TNC sent is
// taken in, and the keyboard, the flow-control handler and the signals get
// their turn; within a batch each byte only costs its print and its copy
// into the serial channel's buffer.
void send_file(App& app) {
  State& st = app.st;
  Services& svc = app.svc;
  Screen& s = app.scr();
  std::string chunk;
  size_t next = 0;
  size_t in_batch = 0;
  for (;;) {
    if (next == chunk.size()) {
      st.label = 2004;
      svc.files.seek(kFileChannel, st.file_position);
      chunk = svc.files.read_bytes(kFileChannel, kReadChunk);
      next = 0;
      if (chunk.empty()) break;
    }
    if (in_batch == 0) {
      st.label = 2002;
      svc.boundary_now();
      // The handler takes one byte a call: give it all that came, so that a
      // TNC echoing what it gets does not bury its XOFF behind the echo.
      while (st.command_state != 2 && svc.serial_waiting() > 0) xon_xoff_handler(app);
      if (stop_requested(app)) {
        report_abort(app);
        break;
      }
    }
    st.label = 2005;
    const char byte = chunk[next++];
    st.current_byte.assign(1, byte);
    if (byte == '\r') {
      s.newline();
      svc.serial_send("\r");
    } else if (byte != '\n') {
      s.put(static_cast<uint8_t>(byte));
      svc.serial_send(st.current_byte);
    }
    ++st.file_position;
    if (++in_batch == kPostBatch) {
      svc.serial_flush();
      in_batch = 0;
    }
  }
  svc.serial_flush();
}

void print_notice(App& app) {
  Screen& s = app.scr();
  app.st.label = 2210;
  s.newline();
  s.newline();
  auto line = [&s](uint8_t left, const std::string& middle, uint8_t right) {
    s.put(left);
    s.print(middle);
    s.put(right);
    s.newline();
  };
  const std::string rule(16, '\xcd');
  line(201, rule, 187);
  line(186, "  END OFF FILE  ", 186);
  line(186, "   FILE  SENT   ", 186);
  line(200, rule, 188);
  for (int i = 0; i < 6; ++i) s.newline();
}

// One run from the prompt on; the error handler's not-found recovery throws
// out of it to run it again.
void post_once(App& app) {
  State& st = app.st;
  Services& svc = app.svc;
  if (!ask_file_name(app)) return;
  set_up_tnc(app);
  std::optional<FlowControl> flow(std::in_place, app);
  ChannelCloser closer(svc.files, kFileChannel);
  st.label = 2001;
  st.file_position = 1;
  guarded(app, [&] { svc.files.open(kFileChannel, st.file_name, Files::Mode::BinaryRead); });
  send_file(app);
  st.label = 2200;
  st.file_position = 0;
  svc.files.close(kFileChannel);
  flow.reset();
  st.file_name.clear();
  print_notice(app);
}

}  // namespace

void post_file(App& app) {
  for (;;) {
    try {
      post_once(app);
      return;
    } catch (const ContinueAt& c) {
      if (c.label != 2250) throw;
    }
  }
}

}  // namespace kestav
