// SPDX-License-Identifier: GPL-3.0-or-later
// Bytes typed on a terminal -> the key texts of a PC keyboard.
//
// A key text is one character for an ordinary key, or CHR 0 followed by the
// scan code for an extended key (F1 = CHR 0 + CHR 59, Up = CHR 0 + CHR 72,
// ...). The decoder does no I/O: the console feeds it whatever it read from
// the terminal together with the time of reading, and takes the keys out.
//
// Model. Bytes are taken one at a time. Outside an escape sequence a byte is
// a key of its own (with Backspace, Enter and NUL folded onto the PC codes),
// the break key, or the start of a UTF-8 character, which comes out as a
// key of the text in the station's code page: its code page 437 byte (by
// default), its UTF-8 bytes or its latin1 byte; a character the code page
// lacks is dropped. ¬ is the clear key, CHR 170, in every code page.
// ESC starts a pending sequence that grows byte by byte
// until it is
//   - a sequence in the table (built in, or added at run time): its key;
//   - a complete CSI (ESC [ ... final) or SS3 (ESC O ... final) sequence not
//     in the table: its modifier parameters are stripped (ESC [ 1 ; 5 A is
//     Up, ESC [ 1 5 ; 2 ~ is F5) and the plain form is looked up; a sequence
//     that still means nothing is dropped whole;
//   - ESC followed by a byte that starts no sequence: a lone ESC, and the
//     byte is taken afresh (so Alt-x arrives as ESC, x).
// A pending sequence that gets no further byte before its deadline (the
// escape time after its last byte) is resolved by expire(): a lone ESC (and
// a lone ESC [ or ESC O as ESC and the character) gives its keys, anything
// longer was a cut-off sequence and is dropped. The same deadline ends an
// unfinished UTF-8 character, whose bytes then pass as themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/code_page.h"
#include "platform/platform.h"

namespace kestav {

class KeyDecoder {
 public:
  // How long an ESC waits for the rest of a sequence.
  static constexpr Nanos kEscapeTime = 25'000'000;
  // A sequence longer than this is no key: the rest of it, up to its final
  // byte, is swallowed.
  static constexpr size_t kMaxSequence = 32;

  KeyDecoder();

  // Takes bytes read at time now. A pending sequence whose deadline has
  // passed before now is resolved first, so a late byte never joins it.
  void feed(std::string_view bytes, Nanos now);
  void feed(const uint8_t* data, size_t n, Nanos now) {
    feed(std::string_view(reinterpret_cast<const char*>(data), n), now);
  }
  // Resolves a pending sequence whose deadline is not after now.
  void expire(Nanos now);
  // When expire() must be called for a half-read sequence; none when idle.
  std::optional<Nanos> deadline() const;
  // Forgets a half-read sequence without producing keys.
  void reset();

  // Keys decoded so far, in order; take_keys() moves them out.
  const std::vector<std::string>& keys() const { return keys_; }
  void take_keys(std::vector<std::string>& out);

  // The break key (CTRL-\) was seen. It stays set.
  bool break_pressed() const { return break_; }

  // The code page typed characters come out in (code page 437 unless set).
  void set_code_page(CodePage cp) { code_page_ = cp; }

  // Adds or replaces a sequence (it must start with ESC; others are ignored).
  // Used for the terminal's own key strings from terminfo.
  void add_sequence(std::string_view seq, std::string key_text);

 private:
  void byte(uint8_t b, Nanos now);
  void plain(uint8_t b, Nanos now);
  void escape_byte(uint8_t b, Nanos now);
  void utf8_byte(uint8_t b, Nanos now);
  void finish_sequence();
  void unwind(const std::string& rest, Nanos now);
  void flush_utf8_raw();
  const std::string* lookup(const std::string& seq) const;
  bool is_proper_prefix(const std::string& s) const;
  void emit(std::string k) { keys_.push_back(std::move(k)); }

  std::map<std::string, std::string> added_;  // before the built-in table
  std::string seq_;                           // pending escape sequence, starting with ESC
  bool discarding_ = false;                   // seq_ grew too long: its tail is swallowed
  std::string utf8_;                          // pending UTF-8 bytes
  size_t utf8_need_ = 0;
  Nanos deadline_ = 0;
  std::vector<std::string> keys_;
  bool break_ = false;
  CodePage code_page_ = CodePage::Cp437;
};

}  // namespace kestav
