// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/key_decoder.h"

#include <utility>

#include "platform/code_page.h"
#include "platform/cp437.h"
#include "platform/keys.h"

namespace kestav {
namespace {

// The character of the key that empties the receive buffer, ¬.
constexpr char32_t kNotSignChar = 0x00AC;

constexpr char kEsc = '\x1b';
constexpr uint8_t kBreakByte = 0x1c;  // CTRL-backslash

std::string esc(std::string_view rest) {
  std::string s(1, kEsc);
  s += rest;
  return s;
}

bool is_final(uint8_t b) {
  return (b >= 0x40 && b <= 0x7e) || b == '$';
}  // rxvt: ESC [ 2 $
bool is_param(uint8_t b) {
  return b >= 0x30 && b <= 0x3f;
}
bool is_intermediate(uint8_t b) {
  return b >= 0x20 && b <= 0x2f && b != '$';
}

// The sequences terminals send, in their plain (unmodified) form. Modified
// forms are reduced to these before the look-up (see finish_sequence).
std::map<std::string, std::string> make_builtin() {
  std::map<std::string, std::string> t;
  using key::ext;
  // F1-F4: xterm and VT220 PF1-PF4 (SS3), xterm with modifiers (CSI P..S),
  // VT220/rxvt/PuTTY (CSI 11~..14~), Linux console (CSI [ A..D).
  const char* pf = "PQRS";
  for (int i = 0; i < 4; ++i) {
    const std::string k = ext(key::fkey_scan(i));
    t[esc(std::string("O") + pf[i])] = k;
    t[esc(std::string("[") + pf[i])] = k;
    t[esc("[" + std::to_string(11 + i) + "~")] = k;
    t[esc(std::string("[[") + static_cast<char>('A' + i))] = k;
  }
  t[esc("[[E")] = ext(key::fkey_scan(4));  // Linux console F5
  // F5-F12: the VT220 numbers, which skip 16 and 22.
  const int vt[8] = {15, 17, 18, 19, 20, 21, 23, 24};
  for (int i = 0; i < 8; ++i) t[esc("[" + std::to_string(vt[i]) + "~")] = ext(key::fkey_scan(4 + i));

  // Cursor keys, normal (CSI) and application (SS3) mode; rxvt sends the
  // small letters for Shift (CSI) and Ctrl (SS3).
  const std::pair<char, int> arrows[] = {
      {'A', key::kUp}, {'B', key::kDown}, {'C', key::kRight}, {'D', key::kLeft}};
  for (auto [c, scan] : arrows) {
    const char lower = static_cast<char>(c - 'A' + 'a');
    t[esc(std::string("[") + c)] = ext(scan);
    t[esc(std::string("O") + c)] = ext(scan);
    t[esc(std::string("[") + lower)] = ext(scan);
    t[esc(std::string("O") + lower)] = ext(scan);
  }
  // Home and End: xterm (CSI/SS3 H, F), VT220/Linux/PuTTY (1~, 4~), rxvt (7~, 8~).
  for (const char* s : {"[H", "OH", "[1~", "[7~"}) t[esc(s)] = ext(key::kHome);
  for (const char* s : {"[F", "OF", "[4~", "[8~"}) t[esc(s)] = ext(key::kEnd);
  t[esc("[2~")] = ext(key::kIns);
  t[esc("[3~")] = ext(key::kDel);
  t[esc("[5~")] = ext(key::kPgUp);
  t[esc("[6~")] = ext(key::kPgDn);
  t[esc("[Z")] = ext(key::kShiftTab);

  // Numeric keypad in application mode gives its characters; its Enter is CR.
  t[esc("OM")] = "\r";
  t[esc("OX")] = "=";
  const char* pad = "*+,-./0123456789";  // ESC O j .. ESC O y
  for (int i = 0; pad[i] != '\0'; ++i)
    t[esc(std::string("O") + static_cast<char>('j' + i))] = std::string(1, pad[i]);
  return t;
}

const std::map<std::string, std::string>& builtin() {
  static const std::map<std::string, std::string> table = make_builtin();
  return table;
}

bool has_proper_prefix(const std::map<std::string, std::string>& t, const std::string& s) {
  auto it = t.upper_bound(s);
  return it != t.end() && it->first.size() > s.size() && it->first.compare(0, s.size(), s) == 0;
}

}  // namespace

KeyDecoder::KeyDecoder() = default;

const std::string* KeyDecoder::lookup(const std::string& seq) const {
  if (auto it = added_.find(seq); it != added_.end()) return &it->second;
  if (auto it = builtin().find(seq); it != builtin().end()) return &it->second;
  return nullptr;
}

bool KeyDecoder::is_proper_prefix(const std::string& s) const {
  return has_proper_prefix(added_, s) || has_proper_prefix(builtin(), s);
}

void KeyDecoder::add_sequence(std::string_view seq, std::string key_text) {
  if (seq.size() < 2 || seq[0] != kEsc) return;
  added_[std::string(seq)] = std::move(key_text);
}

std::optional<Nanos> KeyDecoder::deadline() const {
  if (seq_.empty() && utf8_.empty()) return std::nullopt;
  return deadline_;
}

void KeyDecoder::reset() {
  seq_.clear();
  discarding_ = false;
  utf8_.clear();
  utf8_need_ = 0;
}

void KeyDecoder::take_keys(std::vector<std::string>& out) {
  for (auto& k : keys_) out.push_back(std::move(k));
  keys_.clear();
}

void KeyDecoder::feed(std::string_view bytes, Nanos now) {
  expire(now);
  for (char c : bytes) byte(static_cast<uint8_t>(c), now);
}

void KeyDecoder::expire(Nanos now) {
  if (now < deadline_) return;
  if (!utf8_.empty()) {
    flush_utf8_raw();
    return;
  }
  if (seq_.empty()) return;
  const std::string s = seq_;
  if (discarding_) {
    seq_.clear();
    discarding_ = false;
  } else if (s.size() == 1 || s.size() == 2 || (s[1] != '[' && s[1] != 'O')) {
    // ESC alone, ESC and one character (ESC then "[" typed by hand), or the
    // start of an added sequence that never came: the keys as typed.
    unwind(s.substr(1), now);
  } else {
    // A CSI or SS3 sequence cut short: dropped rather than leaked.
    seq_.clear();
  }
}

void KeyDecoder::byte(uint8_t b, Nanos now) {
  if (!utf8_.empty())
    utf8_byte(b, now);
  else if (!seq_.empty())
    escape_byte(b, now);
  else
    plain(b, now);
}

void KeyDecoder::plain(uint8_t b, Nanos now) {
  if (b == 0x1b) {
    seq_.assign(1, kEsc);
    deadline_ = now + kEscapeTime;
  } else if (b == kBreakByte) {
    break_ = true;
  } else if (b == 0x7f || b == 0x08) {
    emit("\x08");
  } else if (b == '\r' || b == '\n') {
    emit("\r");
  } else if (b == 0) {
    // CTRL-@ would be a one-byte CHR 0, which reads as the start of an
    // extended key: dropped.
  } else if (b >= 0xc2 && b <= 0xf4) {
    utf8_.assign(1, static_cast<char>(b));
    utf8_need_ = b < 0xe0 ? 1 : b < 0xf0 ? 2 : 3;
    deadline_ = now + kEscapeTime;
  } else {
    // ASCII, control codes, and bytes that cannot start UTF-8.
    emit(std::string(1, static_cast<char>(b)));
  }
}

void KeyDecoder::escape_byte(uint8_t b, Nanos now) {
  if (discarding_) {
    // The tail of an overlong sequence: swallowed up to its final byte.
    if (is_param(b) || is_intermediate(b)) {
      deadline_ = now + kEscapeTime;
      return;
    }
    seq_.clear();
    discarding_ = false;
    if (!is_final(b)) plain(b, now);
    return;
  }
  std::string cand = seq_ + static_cast<char>(b);
  if (const std::string* k = lookup(cand)) {
    seq_.clear();
    emit(*k);
    return;
  }
  if (is_proper_prefix(cand)) {
    seq_ = std::move(cand);
    deadline_ = now + kEscapeTime;
    return;
  }
  if (cand.size() > kMaxSequence && (is_param(b) || is_intermediate(b))) {
    discarding_ = true;
    deadline_ = now + kEscapeTime;
    return;
  }

  enum { Wait, Done, Broken } verdict = Broken;
  if (cand.size() == 2) {
    verdict = (b == '[' || b == 'O') ? Wait : Broken;
  } else if (cand[1] == '[') {
    if (cand[2] == '[')  // Linux console: ESC [ [ letter
      verdict = cand.size() == 3 ? Wait : (b >= 0x40 && b <= 0x7e) ? Done : Broken;
    else if (is_final(b))
      verdict = Done;
    else if (is_param(b) || is_intermediate(b))
      verdict = Wait;
  } else if (cand[1] == 'O') {  // SS3, with an optional modifier (ESC O 2 P, ESC O 1 ; 5 P)
    if ((b >= '0' && b <= '9') || b == ';')
      verdict = Wait;
    else if (b >= 0x40 && b <= 0x7e)
      verdict = Done;
  }

  switch (verdict) {
    case Wait:
      seq_ = std::move(cand);
      deadline_ = now + kEscapeTime;
      return;
    case Done:
      seq_ = std::move(cand);
      finish_sequence();
      return;
    case Broken:
      if (seq_.size() == 1 || (seq_[1] != '[' && seq_[1] != 'O')) {
        // ESC and bytes that start no sequence (they only looked like the
        // start of an added one): a lone ESC followed by those bytes, so
        // Alt-x arrives as ESC, x.
        unwind(cand.substr(1), now);
      } else {
        // A CSI or SS3 sequence broken in the middle is dropped; the byte
        // that broke it is taken afresh, it may be ESC or Enter.
        seq_.clear();
        plain(b, now);
      }
      return;
  }
}

void KeyDecoder::unwind(const std::string& rest, Nanos now) {
  seq_.clear();
  emit(std::string(1, kEsc));
  for (char c : rest) byte(static_cast<uint8_t>(c), now);
}

// Reduces a complete sequence that is not in the table to its plain form:
// CSI n ; m ~ (and rxvt's ^ $ @ for Ctrl, Shift, both) becomes CSI n ~,
// CSI 1 ; m X becomes CSI X, SS3 m X becomes SS3 X. Replies and reports
// (private parameters ? < = >, intermediates) are no keys.
void KeyDecoder::finish_sequence() {
  const std::string s = std::exchange(seq_, {});
  const char final_byte = s.back();
  std::string plain_form;
  if (s[1] == '[') {
    const std::string body = s.substr(2, s.size() - 3);
    if (!body.empty() && (body[0] == '[' || (body[0] >= 0x3c && body[0] <= 0x3f))) return;
    for (char c : body)
      if (is_intermediate(static_cast<uint8_t>(c))) return;
    const std::string first = body.substr(0, body.find_first_of(";:"));
    if (final_byte == '~' || final_byte == '^' || final_byte == '$' || final_byte == '@') {
      plain_form = esc("[" + first + "~");
    } else {
      // A modified letter key has 1 as its first parameter; anything else
      // is a report such as the cursor position (CSI row ; col R).
      if (!first.empty() && first != "1") return;
      plain_form = esc(std::string("[") + final_byte);
    }
  } else {
    plain_form = esc(std::string("O") + final_byte);
  }
  if (const std::string* k = lookup(plain_form)) emit(*k);
}

void KeyDecoder::utf8_byte(uint8_t b, Nanos now) {
  const auto lead = static_cast<uint8_t>(utf8_[0]);
  uint8_t lo = 0x80, hi = 0xbf;
  if (utf8_.size() == 1) {  // the second byte rules out overlong forms and surrogates
    if (lead == 0xe0) lo = 0xa0;
    if (lead == 0xed) hi = 0x9f;
    if (lead == 0xf0) lo = 0x90;
    if (lead == 0xf4) hi = 0x8f;
  }
  if (b < lo || b > hi) {
    flush_utf8_raw();
    plain(b, now);
    return;
  }
  utf8_ += static_cast<char>(b);
  deadline_ = now + kEscapeTime;
  if (--utf8_need_ > 0) return;

  char32_t cp = lead & (utf8_.size() == 2 ? 0x1f : utf8_.size() == 3 ? 0x0f : 0x07);
  for (size_t i = 1; i < utf8_.size(); ++i) cp = (cp << 6) | (static_cast<uint8_t>(utf8_[i]) & 0x3f);
  std::string typed;
  typed.swap(utf8_);
  // ¬ is CHR 170 in every code page: the key that empties the receive
  // buffer, as code page 437 has it.
  if (cp == kNotSignChar) {
    emit(std::string(key::kNotSign));
    return;
  }
  switch (code_page_) {
    case CodePage::Cp437:
      // Only printable codes: the glyphs of control codes (a pasted arrow
      // is ESC's glyph, a note Enter's) must not act as those keys.
      if (auto c = cp437::from_unicode(cp); c && *c >= 32 && *c != 127)
        emit(std::string(1, static_cast<char>(*c)));
      break;
    case CodePage::Utf8:
      if (cp >= 0xa0) emit(std::move(typed));  // not a C1 control
      break;
    case CodePage::Latin1:
      // Not ª, whose byte is that key's: it cannot be typed.
      if (auto c = latin1_byte(cp); c && *c != static_cast<uint8_t>(key::kNotSign[0]))
        emit(std::string(1, static_cast<char>(*c)));
      break;
  }
}

void KeyDecoder::flush_utf8_raw() {
  for (char c : utf8_) emit(std::string(1, c));
  utf8_.clear();
  utf8_need_ = 0;
}

}  // namespace kestav
