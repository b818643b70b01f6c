// SPDX-License-Identifier: GPL-3.0-or-later
// The key decoder on arbitrary terminal bytes, and on the byte strings that
// terminals send for keys.
//
// Arbitrary bytes (with or without key strings added as from terminfo): the
// keys must not depend on how the bytes are cut into
// reads, nor on gaps shorter than the escape time; bytes a full escape time
// apart decode one by one; every key is a one-character key or CHR 0 with a
// scan code; the break key is seen exactly when CTRL-\ was typed; nothing is
// left pending once the escape time has passed.
//
// Keys: the input also chooses a list of keys, which is written the way
// terminals send them (xterm, VT220, rxvt, the Linux console, with and
// without modifiers, UTF-8 for the code page's glyphs) and must decode back
// to exactly that list.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "platform/cp437.h"
#include "platform/key_decoder.h"
#include "platform/services.h"

namespace kestav::fuzz {
namespace {

using Keys = std::vector<std::string>;
constexpr Nanos kEsc = KeyDecoder::kEscapeTime;
constexpr Nanos kMs = 1'000'000;

std::string show(const Keys& ks) {
  std::string s;
  for (const auto& k : ks) s += "[" + hex(k) + "]";
  return s;
}

Keys drain(KeyDecoder& d, Nanos end) {
  d.expire(end);
  FUZZ_CHECK(!d.deadline(), "a sequence is still pending after its escape time");
  Keys out;
  d.take_keys(out);
  return out;
}

// A decoder, with or without the sort of key strings a terminfo entry adds
// (one that starts like no CSI or SS3 sequence among them).
KeyDecoder make_decoder(bool terminfo) {
  KeyDecoder d;
  if (terminfo) {
    d.add_sequence("\x1b[M", key::ext(key::fkey_scan(0)));
    d.add_sequence("\x1b[25~", key::ext(key::fkey_scan(10)));
    d.add_sequence("\x1bOw", key::ext(key::fkey_scan(11)));
    d.add_sequence("\x1bXa", key::ext(key::kUp));
    d.add_sequence("\x1bXbc", key::ext(key::kDown));
  }
  return d;
}

// Every byte fed at now + i * gap, in reads of one byte.
Keys decode_spaced(std::string_view bytes, Nanos gap, bool terminfo, bool* broke = nullptr) {
  KeyDecoder d = make_decoder(terminfo);
  Nanos t = 0;
  for (char c : bytes) {
    d.feed(std::string_view(&c, 1), t);
    t += gap;
  }
  if (broke) *broke = d.break_pressed();
  return drain(d, t + kEsc);
}

void check_key_form(const Keys& keys, std::string_view bytes) {
  for (const std::string& k : keys) {
    if (k.size() == 2 && k[0] == '\0') continue;
    FUZZ_CHECK(k.size() == 1, "key %s from %s", hex(k).c_str(), hex(bytes).c_str());
    const auto c = static_cast<uint8_t>(k[0]);
    // NUL would read as half an extended key; LF and DEL are folded onto
    // Enter and Backspace; CTRL-\ is the break key, never a key text.
    FUZZ_CHECK(c != 0 && c != '\n' && c != 0x7f && c != 0x1c, "key %02x from %s", c, hex(bytes).c_str());
  }
}

void arbitrary_bytes(std::string_view bytes) {
  const bool terminfo = !bytes.empty() && (bytes[0] & 1) != 0;
  KeyDecoder whole = make_decoder(terminfo);
  whole.feed(bytes, 0);
  const bool broke = whole.break_pressed();
  const Keys keys = drain(whole, kEsc);
  check_key_form(keys, bytes);
  FUZZ_CHECK(keys.size() <= bytes.size(), "%zu keys from %zu bytes", keys.size(), bytes.size());
  FUZZ_CHECK(broke == (bytes.find('\x1c') != std::string_view::npos), "break flag %d for %s", broke,
             hex(bytes).c_str());

  const Keys one_by_one = decode_spaced(bytes, 0, terminfo);
  FUZZ_CHECK(one_by_one == keys, "one read: %s, byte by byte: %s", show(keys).c_str(),
             show(one_by_one).c_str());
  const Keys just_in_time = decode_spaced(bytes, kEsc - 1, terminfo);
  FUZZ_CHECK(just_in_time == keys, "at once: %s, bytes just inside the escape time: %s", show(keys).c_str(),
             show(just_in_time).c_str());

  // A full escape time between bytes: each byte decodes as it would alone.
  Keys separate;
  for (char c : bytes) {
    const Keys alone = decode_spaced(std::string_view(&c, 1), 0, terminfo);
    separate.insert(separate.end(), alone.begin(), alone.end());
  }
  const Keys apart = decode_spaced(bytes, kEsc, terminfo);
  FUZZ_CHECK(apart == separate, "bytes an escape time apart: %s, each alone: %s", show(apart).c_str(),
             show(separate).c_str());
}

struct Encoding {
  const char* bytes;
  std::string key;
  // Where a modifier parameter goes: CSI n ~ -> CSI n ; m ~, CSI X ->
  // CSI 1 ; m X, SS3 X -> SS3 m X. None for keys that take none.
  enum { None, Tilde, Letter, Ss3 } modifier;
};

std::vector<Encoding> make_encodings() {
  using key::ext;
  auto f = [](int n) { return ext(key::fkey_scan(n - 1)); };
  std::vector<Encoding> t = {
      {"\x1bOP", f(1), Encoding::Ss3},
      {"\x1bOQ", f(2), Encoding::Ss3},
      {"\x1bOR", f(3), Encoding::Ss3},
      {"\x1bOS", f(4), Encoding::Ss3},
      {"\x1b[P", f(1), Encoding::Letter},
      {"\x1b[S", f(4), Encoding::Letter},
      {"\x1b[11~", f(1), Encoding::Tilde},
      {"\x1b[12~", f(2), Encoding::Tilde},
      {"\x1b[13~", f(3), Encoding::Tilde},
      {"\x1b[14~", f(4), Encoding::Tilde},
      {"\x1b[15~", f(5), Encoding::Tilde},
      {"\x1b[17~", f(6), Encoding::Tilde},
      {"\x1b[18~", f(7), Encoding::Tilde},
      {"\x1b[19~", f(8), Encoding::Tilde},
      {"\x1b[20~", f(9), Encoding::Tilde},
      {"\x1b[21~", f(10), Encoding::Tilde},
      {"\x1b[23~", f(11), Encoding::Tilde},
      {"\x1b[24~", f(12), Encoding::Tilde},
      {"\x1b[[A", f(1), Encoding::None},
      {"\x1b[[B", f(2), Encoding::None},
      {"\x1b[[C", f(3), Encoding::None},
      {"\x1b[[D", f(4), Encoding::None},
      {"\x1b[[E", f(5), Encoding::None},
      {"\x1b[A", ext(key::kUp), Encoding::Letter},
      {"\x1b[B", ext(key::kDown), Encoding::Letter},
      {"\x1b[C", ext(key::kRight), Encoding::Letter},
      {"\x1b[D", ext(key::kLeft), Encoding::Letter},
      {"\x1bOA", ext(key::kUp), Encoding::Ss3},
      {"\x1bOD", ext(key::kLeft), Encoding::Ss3},
      {"\x1b[a", ext(key::kUp), Encoding::None},
      {"\x1bOb", ext(key::kDown), Encoding::None},
      {"\x1b[H", ext(key::kHome), Encoding::Letter},
      {"\x1bOH", ext(key::kHome), Encoding::Ss3},
      {"\x1b[1~", ext(key::kHome), Encoding::Tilde},
      {"\x1b[7~", ext(key::kHome), Encoding::Tilde},
      {"\x1b[F", ext(key::kEnd), Encoding::Letter},
      {"\x1b[4~", ext(key::kEnd), Encoding::Tilde},
      {"\x1b[8~", ext(key::kEnd), Encoding::Tilde},
      {"\x1b[2~", ext(key::kIns), Encoding::Tilde},
      {"\x1b[2$", ext(key::kIns), Encoding::None},
      {"\x1b[3~", ext(key::kDel), Encoding::Tilde},
      {"\x1b[3^", ext(key::kDel), Encoding::None},
      {"\x1b[5~", ext(key::kPgUp), Encoding::Tilde},
      {"\x1b[6@", ext(key::kPgDn), Encoding::None},
      {"\x1b[Z", ext(key::kShiftTab), Encoding::None},
      {"\x1bOM", "\r", Encoding::None},
      {"\x1bOj", "*", Encoding::None},
      {"\x1bOp", "0", Encoding::None},
      {"\x1bOy", "9", Encoding::None},
      {"\x1bOX", "=", Encoding::None},
  };
  return t;
}

std::string with_modifier(const Encoding& e, int m) {
  std::string s = e.bytes;
  const std::string digit = std::to_string(m);
  switch (e.modifier) {
    case Encoding::None:
      break;
    case Encoding::Tilde:
      s.insert(s.size() - 1, ";" + digit);
      break;
    case Encoding::Letter:
      s.insert(s.size() - 1, "1;" + digit);
      break;
    case Encoding::Ss3:
      s.insert(s.size() - 1, digit);
      break;
  }
  return s;
}

// Each input byte is a key: ESC picks an escape-sequence key (or a lone ESC)
// with the next byte; a code-page glyph from 128 up is typed as its UTF-8.
void typed_keys(Input in) {
  static const std::vector<Encoding> table = make_encodings();
  KeyDecoder d;
  Keys want;
  Nanos t = 0;
  bool broke = false;
  auto send = [&](const std::string& bytes) {
    for (char c : bytes) d.feed(std::string_view(&c, 1), t);
    t += kMs;
  };
  while (!in.empty()) {
    const uint8_t b = in.byte();
    if (b == 0x1b) {
      const uint8_t pick = in.byte();
      if (pick < 16) {
        // A lone ESC: only the escape time tells it from a sequence.
        send("\x1b");
        want.push_back("\x1b");
        t += kEsc;
        continue;
      }
      const Encoding& e = table[pick % table.size()];
      const auto modifier = static_cast<int>(pick / table.size() % 5);  // 0: none, else Shift, Alt, ...
      send(modifier == 0 ? std::string(e.bytes) : with_modifier(e, modifier + 1));
      want.push_back(e.key);
    } else if (b == 0) {
      // NUL is dropped.
      send(std::string(1, '\0'));
    } else if (b == 0x1c) {
      send("\x1c");
      broke = true;
    } else if (b >= 0x80) {
      std::string utf8;
      cp437::append_utf8(utf8, cp437::to_unicode(b));
      send(utf8);
      want.push_back(std::string(1, static_cast<char>(b)));
    } else {
      send(std::string(1, static_cast<char>(b)));
      want.push_back(b == '\n' ? "\r" : b == 0x7f ? "\b" : std::string(1, static_cast<char>(b)));
    }
  }
  const Keys got = drain(d, t + kEsc);
  FUZZ_CHECK(got == want, "typed %s, decoded %s", show(want).c_str(), show(got).c_str());
  FUZZ_CHECK(d.break_pressed() == broke, "break flag %d", d.break_pressed());
}

}  // namespace
}  // namespace kestav::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1024) return 0;  // longer inputs find nothing new and slow the run
  using namespace kestav::fuzz;
  arbitrary_bytes(std::string_view(reinterpret_cast<const char*>(data), size));
  typed_keys(Input(data, size));
  return 0;
}
