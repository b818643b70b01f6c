// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/received_text.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace kestav {
namespace {

// Line labels of the TNC window's display.
constexpr int kLabelReceive = 200, kLabelShow = 220, kLabelShown = 230;

constexpr uint8_t kBel = 7, kLf = 10, kVt = 11, kFf = 12, kCr = 13;

// The bytes a display acts on instead of printing their glyphs.
constexpr std::array<bool, 256> acted_on(BelRule bel) {
  std::array<bool, 256> t{};
  for (const uint8_t b : {kLf, kVt, kFf, kCr}) t[b] = true;
  t[kBel] = bel == BelRule::Beep;
  return t;
}
constexpr std::array<bool, 256> kActedOnBeep = acted_on(BelRule::Beep);
constexpr std::array<bool, 256> kActedOnGlyph = acted_on(BelRule::Glyph);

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
// the same place. Wrapping only adds rows. Printing from that line start
// into the window cleared in the current colours, from its top-left cell,
// leaves the same too: the text after the line start makes at least H new
// rows, so the window ends showing only rows it made, each blank in the
// current colours before it was printed on, and the cursor on the bottom
// row. That way the window scrolls only for the rows beyond its height,
// not once for every line.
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

// Prints every byte by the rules: runs of glyphs at once, each byte acted
// on by itself. Text in another code page than 437 goes through the
// decoder; a byte acted on ends a sequence it breaks off, whose bytes
// show first.
void print_all(Screen& s, std::string_view bytes, const std::array<bool, 256>& acted, TextDecoder& decoder) {
  const bool cp437 = decoder.code_page() == CodePage::Cp437;
  ScreenSink sink{s};
  const auto is_acted_on = [&acted](char ch) { return acted[static_cast<uint8_t>(ch)]; };
  for (auto it = bytes.begin(); it != bytes.end();) {
    const auto glyphs_end = std::find_if(it, bytes.end(), is_acted_on);
    if (cp437)
      s.put_run(std::string_view(it, glyphs_end));
    else
      decoder.decode(std::string_view(it, glyphs_end), sink);
    if (glyphs_end == bytes.end()) break;
    if (!cp437) decoder.flush(sink);
    const auto b = static_cast<uint8_t>(*glyphs_end);
    if (b == kCr)
      s.newline();
    else if (b == kVt || b == kFf)
      s.put('.');
    it = glyphs_end + 1;
  }
}

}  // namespace

int print_received(Screen& s, std::string_view bytes, ReceivedTextRules rules, TextDecoder& decoder) {
  const bool beeps = rules.bel == BelRule::Beep;
  int bels = 0;
  if (beeps)
    for (auto* p = static_cast<const char*>(std::memchr(bytes.data(), kBel, bytes.size())); p;
         p = static_cast<const char*>(std::memchr(p + 1, kBel, static_cast<size_t>(bytes.end() - p - 1))))
      ++bels;
  if (const size_t from = shown_from(s, bytes); from > 0) {
    // What is left out ends with a CR, which would have ended any sequence
    // still waiting.
    bytes.remove_prefix(from);
    decoder.reset();
    s.clear();
  }
  print_all(s, bytes, beeps ? kActedOnBeep : kActedOnGlyph, decoder);
  return bels;
}

void show_received_text(App& app) {
  Screen& s = app.scr();
  Services& svc = app.svc;
  ReceiveBuffer& buf = app.session.receive_buffer;
  app.label = kLabelReceive;
  buf.cut();
  size_t batch = svc.serial.waiting();
  buf.reserve_more(batch);
  constexpr size_t kChunk = 4096;
  char chunk[kChunk];
  while (batch > 0) {
    const std::string_view bytes(chunk, svc.serial.read(chunk, std::min(batch, kChunk)));
    if (bytes.empty()) break;
    batch -= bytes.size();
    app.label = kLabelShow;
    buf.add_received(bytes);
    app.log.received(bytes);
    for (int beeps = print_received(s, bytes, kTncWindowRules, app.tnc_decoder); beeps > 0; --beeps)
      svc.loop.beep();
    app.label = kLabelShown;
    if (batch > 0) svc.loop.boundary();
  }
}

}  // namespace kestav
