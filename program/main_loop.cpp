#include "program/main_loop.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "core/error_handler.h"
#include "core/receive_buffer.h"
#include "program/keyboard_step.h"

namespace kestav {
namespace {

// Line labels of the received-text display.
constexpr int kLabelReceive = 200, kLabelShow = 220, kLabelShown = 230;

constexpr uint8_t kBel = 7, kLf = 10, kVt = 11, kFf = 12, kCr = 13;

// The bytes the display acts on instead of printing their glyphs.
constexpr std::array<bool, 256> kActedOn = [] {
  std::array<bool, 256> t{};
  for (const uint8_t b : {kBel, kLf, kVt, kFf, kCr}) t[b] = true;
  return t;
}();

// Whether a text holds a BEL, VT or FF, in one pass the compiler vectorises.
bool has_bel_vt_ff(std::string_view bytes) {
  unsigned found = 0;
  for (const char ch : bytes) {
    const auto b = static_cast<uint8_t>(ch);
    found |=
        static_cast<unsigned>(b == kBel) | static_cast<unsigned>(static_cast<uint8_t>(b - kVt) <= kFf - kVt);
  }
  return found != 0;
}

// Appends the bytes the receive buffer keeps: all but BEL, LF, VT and FF.
void store_received(std::string& buf, std::string_view bytes) {
  const size_t old = buf.size();
  buf.resize(old + bytes.size());
  char* out = buf.data() + old;
  for (const char ch : bytes) {
    const uint8_t b = static_cast<uint8_t>(ch);
    *out = ch;
    out += b == kCr || !kActedOn[b];
  }
  buf.resize(static_cast<size_t>(out - buf.data()));
}

// The same for a text without BEL, VT or FF, as received text mostly is:
// the pieces between its LFs go in whole.
void store_received_lines(std::string& buf, std::string_view bytes) {
  for (size_t from = 0; from < bytes.size();) {
    const void* lf = std::memchr(bytes.data() + from, kLf, bytes.size() - from);
    const size_t end = lf ? static_cast<size_t>(static_cast<const char*>(lf) - bytes.data()) : bytes.size();
    buf.append(bytes.data() + from, end - from);
    from = end + 1;
  }
}

// Where the part of a chunk begins that can still be in sight once the
// whole chunk has been printed.
//
// Every CR starts a new row. From the cursor's row, the first (bottom - row)
// new rows only move down, onto rows that keep what they showed; each later
// one scrolls, and a row made by scrolling starts blank in the current
// colours. So once H + (bottom - row) new rows have been made (H the
// window's height), every row in sight was made by scrolling during the
// chunk and shows only what was printed on it then. The same holds, from
// any line start with H or more new rows after it, for printing from that
// line start with the cursor at the start of the bottom row: every new row
// scrolls there. Both leave the same rows in sight, printed alike (a line
// start is column 1 without a pending wrap either way), and the cursor at
// the same place. Wrapping only adds rows.
//
// Hence when the chunk holds at least H + max(1, bottom - row) CRs, the
// text up to the CR that H more CRs follow need not be printed; 0 when it
// must all be. A cursor on screen row 25 below the window never scrolls:
// then everything is printed.
size_t shown_from(const Screen& s, std::string_view bytes) {
  const int down = s.view_bottom() - s.cursor_screen_row();
  if (down < 0) return 0;
  const size_t h = static_cast<size_t>(s.view_height());
  const size_t need = h + static_cast<size_t>(std::max(1, down));
  size_t crs = 0, from = 0, end = bytes.size();
  while (const void* cr = memrchr(bytes.data(), kCr, end)) {
    end = static_cast<size_t>(static_cast<const char*>(cr) - bytes.data());
    if (++crs == h + 1) from = end + 1;
    if (crs == need) return from;
  }
  return 0;
}

// Prints received bytes: CR a new line, LF and BEL nothing, VT and FF a ".",
// every other byte its glyph.
void print_received(Screen& s, std::string_view bytes) {
  const auto acted_on = [](char ch) { return kActedOn[static_cast<uint8_t>(ch)]; };
  for (auto it = bytes.begin(); it != bytes.end();) {
    const auto glyphs_end = std::find_if(it, bytes.end(), acted_on);
    s.put_run(std::string_view(it, glyphs_end));
    if (glyphs_end == bytes.end()) break;
    const auto b = static_cast<uint8_t>(*glyphs_end);
    if (b == kCr)
      s.newline();
    else if (b == kVt || b == kFf)
      s.put('.');
    it = glyphs_end + 1;
  }
}

}  // namespace

void main_loop(App& app) {
  while (!app.exit_request) {
    guarded(app, [&] {
      bool busy = false;
      if (app.svc.serial_waiting() > 0) {
        show_received_text(app);
        busy = true;
      }
      if (app.svc.key_waiting()) {
        keyboard_step(app);
        busy = true;
      }
      if (busy) {
        // What the pass wrote goes out, and what arrived meanwhile is taken
        // in for the next pass, which thus needs no wait to see it; so do
        // the keys.
        app.svc.serial_flush();
        app.svc.boundary_now();
      } else if (!app.exit_request) {
        app.svc.wait();
      }
    });
  }
}

void show_received_text(App& app) {
  Screen& s = app.scr();
  Services& svc = app.svc;
  app.label = kLabelReceive;
  cut_receive_buffer(app.session.receive_buffer);
  size_t batch = svc.serial_waiting();
  std::string& buf = app.session.receive_buffer;
  buf.reserve(buf.size() + batch);
  constexpr size_t kChunk = 4096;
  while (batch > 0) {
    const std::string bytes = svc.serial_read(std::min(batch, kChunk));
    if (bytes.empty()) break;
    batch -= bytes.size();
    app.label = kLabelShow;
    if (has_bel_vt_ff(bytes)) {
      for (auto bels = std::count(bytes.begin(), bytes.end(), static_cast<char>(kBel)); bels > 0; --bels)
        svc.beep();
      store_received(buf, bytes);
    } else {
      store_received_lines(buf, bytes);
    }
    std::string_view text = bytes;
    if (const size_t from = shown_from(s, text); from > 0) {
      text.remove_prefix(from);
      s.locate(s.view_height(), 1);
    }
    print_received(s, text);
    app.label = kLabelShown;
    if (batch > 0) svc.boundary();
  }
}

}  // namespace kestav
