// SPDX-License-Identifier: GPL-3.0-or-later
// YAPP packets: the bytes of every packet this program sends or recognises,
// and the reading of the header packet. Pure functions, no I/O.
//
//   SI  ENQ 1                  sender: a file is offered
//   RR  ACK 1                  receiver: ready (answer to SI)
//   HD  SOH L name NUL len NUL sender: name and length (decimal digits)
//   RF  ACK 2                  receiver: answer to HD
//   DT  STX L data             sender: 1..256 data bytes, L = 0 meaning 256
//   EF  ETX 1                  sender: end of file
//   AF  ACK 3                  receiver: answer to EF
//   ET  EOT 1                  sender: end of transfer
//   AT  ACK 4                  receiver: answer to ET
//   CN  CAN ...                cancel; only its first byte means anything
//
// The bytes after L in HD are the header text; L counts them (0-255).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestav::yapp {

inline constexpr char kNul = 0, kSoh = 1, kStx = 2, kEtx = 3, kEot = 4, kEnq = 5, kAck = 6, kCan = 24;

// Data bytes in a full DT packet.
inline constexpr size_t kBlockSize = 256;
// Largest header text (L is one byte).
inline constexpr size_t kMaxHeaderText = 255;

// The two-byte packets.
inline std::string packet_si() {
  return {kEnq, kSoh};
}
inline std::string packet_rr() {
  return {kAck, kSoh};
}
inline std::string packet_rf() {
  return {kAck, kStx};
}
inline std::string packet_ef() {
  return {kEtx, kSoh};
}
inline std::string packet_af() {
  return {kAck, kEtx};
}
inline std::string packet_et() {
  return {kEot, kSoh};
}
inline std::string packet_at() {
  return {kAck, kEot};
}
// This program never sends a cancel; the one byte is what a receiver may
// send and what a sender looks for.
inline std::string packet_cn() {
  return {kCan};
}

// The header text: name, NUL, the length as decimal digits (no sign, no
// blanks, no leading zeros), NUL. Negative lengths are written as 0.
std::string header_text(std::string_view name, int64_t length);
// SOH, L, header text; nothing when the header text is longer than
// kMaxHeaderText.
std::optional<std::string> packet_hd(std::string_view name, int64_t length);

// STX, L, data. data holds 1 to 256 bytes; 256 goes out with L = 0.
std::string packet_dt(std::string_view data);
// The number of data bytes a DT length byte stands for.
inline size_t dt_length(uint8_t l) {
  return l == 0 ? kBlockSize : l;
}

// Number of DT packets a file of this length takes: length / 256 rounded
// up; 0 for 0 (and for a negative length).
int64_t block_total(int64_t length);

// The reading of a header text.
struct Header {
  std::string name;         // up to the first NUL, or all of the text
  std::string length_text;  // after that NUL up to the next NUL, or the end
  int32_t length = 0;       // length_text read as a number
};
Header parse_header(std::string_view text);

// A length text read as a number: leading blanks dropped, then a decimal
// number (sign, digits, fraction, exponent E or D) read up to the first
// character that cannot continue it; no number gives 0. The value is
// rounded to a whole number (halves to even). A file length cannot be
// negative and must fit a signed 32-bit number, so the result is limited
// to 0 .. 2147483647: a negative value reads as 0, a larger one (however
// many digits) as 2147483647, which keeps every byte the sender sends.
int32_t parse_length(std::string_view text);

// The name a received file is stored under. Only the last part of the
// announced name counts: any leading drive letter with its colon and
// everything up to the last backslash or slash go. That part is then put in
// a safe form, since the sender chooses it: the control codes 0-31 and 127
// become '_' (an ESC sequence in a name reaches the next terminal that lists
// the folder), and so does a leading dot, so that no hidden file
// (".profile", ".bashrc") lands in the folder. The bytes 128-255 are the
// letters and signs of the sender's code page 437 (é, ü, Ä, ...) and are
// stored as those characters, in UTF-8 as this system's names are; none of
// them is a control. A name that would grow past kMaxStoredName bytes is cut
// after the last whole character that fits, which leaves room for what a
// kept partial file adds (".part", a number). Empty when nothing usable is
// left (an empty part, "." or "..").
inline constexpr size_t kMaxStoredName = 240;
std::string received_name(std::string_view name);

}  // namespace kestav::yapp
