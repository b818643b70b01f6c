// SPDX-License-Identifier: GPL-3.0-or-later
// The receive buffer viewer.
//
// TAB shows the buffer in the TNC window sixteen line ends at a time; the
// window is not cleared between pages, so each page scrolls on from the
// last. The marks of a sent line switch the colour instead of printing:
// CHR 1 starts the user's own text (12), CHR 0 the received text after it
// (11); text before the first mark is 15. A buffer of fewer than 100
// characters counts as empty. S saves the whole buffer to BUFFER.TXT,
// CHR 170 empties it. On every way out the TNC window is cleared, the
// screen copy goes back and the command window is current again.
#include "views/buffer_viewer.h"

#include "core/screen_guard.h"
#include "core/windows.h"
#include "platform/files.h"
#include "platform/keys.h"

namespace kestav {
namespace {

constexpr size_t kEmptyBelow = 100;  // shorter buffers are shown as empty
constexpr int kPageLines = 16;
constexpr int kSaveChannel = 6;
constexpr int kLabelSaveWrite = 701;  // BUFFER.TXT written

struct Viewer {
  App& app;
  ReceiveBuffer::Reader reader;  // over the buffer's length at entry
  int line_count = 0;            // line ends on the current page

  Screen& s() { return app.scr(); }
  const ReceiveBuffer& buf() const { return app.session.receive_buffer; }

  void show_page() {
    if (buf().size() < kEmptyBelow) {
      s().print(" [ buffer empty ] ");
      s().newline();
      return;
    }
    do {
      const ReceiveBuffer::Piece p = reader.next();
      switch (p.kind) {
        case ReceiveBuffer::Piece::SentStart:
          s().set_colors(colour::kLightRed, std::nullopt);
          break;
        case ReceiveBuffer::Piece::SentEnd:
          s().set_colors(colour::kLightCyan, std::nullopt);
          break;
        case ReceiveBuffer::Piece::LineEnd:
          s().newline();
          ++line_count;
          break;
        case ReceiveBuffer::Piece::Text:
          put_text(s(), p.text, app.code_page());
      }
    } while (line_count != kPageLines && !reader.done());
    if (reader.done()) {
      s().newline();
      s().set_colors(colour::kYellow, std::nullopt);
      s().print(" [ end of buffered text ] ");
      s().newline();
    }
  }

  void save() {
    Files& files = app.svc.files;
    files.open(kSaveChannel, "BUFFER.TXT", Files::Mode::Output);
    app.label = kLabelSaveWrite;
    files.write(kSaveChannel, buf().disk_text());
    files.write_line(kSaveChannel, " [ END OF SAVED BUFFER ] ");
    // A short BUFFER.TXT must not look saved: a disk that cannot keep the
    // file reports it here.
    files.sync(kSaveChannel);
    files.close(kSaveChannel);
  }

  void empty() {
    s().print(" [ buffer cleared ] ");
    s().newline();
    app.svc.clock.delay(1.5);
    app.session.receive_buffer.clear();
  }

  // Pages on TAB or CR until the end, leaves on ESC, saves on S.
  void view() {
    Services& svc = app.svc;
    for (;;) {
      show_page();
      if (buf().size() < kEmptyBelow) return;
      std::string k;
      do {
        k = svc.loop.wait_key();
      } while (k != key::kTab && k != key::kEnter && k != key::kEsc && k != "S" && k != "s");
      line_count = 0;
      if (k == "S" || k == "s") {
        save();
        return;
      }
      if (k == key::kEsc) return;
      if (reader.done()) return;
    }
  }
};

}  // namespace

void run_buffer_viewer(App& app, std::string_view key) {
  Screen& s = app.scr();
  ScreenGuard copy(s);
  select_tnc_window(app);
  s.clear();
  s.set_colors(colour::kWhite, std::nullopt);
  // The buffer does not change while the viewer runs.
  Viewer v{app, ReceiveBuffer::Reader(app.session.receive_buffer, app.session.receive_buffer.size())};
  if (key == key::kNotSign)
    v.empty();
  else
    v.view();
  select_tnc_window(app);
  s.clear();
  copy.put_back();
  select_command_window(app);
}

}  // namespace kestav
