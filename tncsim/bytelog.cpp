// SPDX-License-Identifier: GPL-3.0-or-later
#include "tncsim/bytelog.h"

namespace tncsim {
namespace {

// Turns traffic into stamped, escaped log lines and writes them to a file. Each direction has an
// open line in open_: bytes() appends to it, write_complete() writes the finished part at its
// front, and flush() writes what has waited long enough. Both write through format(), so the
// escapes look the same whichever way a line ends. With no file open, the writing methods do
// nothing. The limit counts bytes before escaping, so a line in the file can be longer.
constexpr size_t kPerLine = 100;

std::string stamp(Nanos at) {
  char buf[32];
  // Seconds to three places, padded to ten characters: 2.5 * kSecond gives five spaces and 2.500.
  std::snprintf(buf, sizeof buf, "%10.3f", static_cast<double>(at) / static_cast<double>(kSecond));
  return buf;
}

}  // namespace

std::string ByteLog::escape(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : bytes) {
    // Where char is signed, a byte such as 0xE4 would be negative and give a wrong index into
    // kHex. As unsigned it gives E and 4, written <E4>.
    const auto b = static_cast<unsigned char>(ch);
    if (b >= 0x20 && b < 0x7F && b != '<') {
      out.push_back(ch);
    } else {
      out += '<';
      out += kHex[b >> 4];
      out += kHex[b & 15];
      out += '>';
    }
  }
  return out;
}

// The end of `bytes` also ends a line here, with or without a CR. Empty input gives no lines.
std::vector<std::string> ByteLog::format(Nanos at, std::string_view dir, std::string_view bytes) {
  std::vector<std::string> lines;
  const std::string head = stamp(at) + " " + std::string(dir) + " ";
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = start;
    while (end < bytes.size() && end - start < kPerLine) {
      const char c = bytes[end++];
      if (c == '\r') {
        if (end < bytes.size() && bytes[end] == '\n') ++end;
        break;
      }
    }
    lines.push_back(head + escape(bytes.substr(start, end - start)) + "\n");
    start = end;
  }
  return lines;
}

ByteLog::~ByteLog() {
  if (!f_) return;
  // With `all` set the time is not looked at, so 0 will do.
  flush(0, true);
  std::fclose(f_);
}

bool ByteLog::open(const std::string& path) {
  f_ = std::fopen(path.c_str(), "a");
  return f_ != nullptr;
}

void ByteLog::header(const std::string& text) {
  if (!f_) return;
  std::fprintf(f_, "# %s\n", text.c_str());
  std::fflush(f_);
}

void ByteLog::write_line(Nanos at, const std::string& dir, std::string_view data) {
  // Does not test f_, so callers must have done so.
  for (const auto& l : format(at, dir, data)) std::fputs(l.c_str(), f_);
}

// Writes the finished lines at the front of `line`: those that end in CR
// with a byte after it (an LF goes with its CR), or that are full.
void ByteLog::write_complete(const std::string& dir, Open& line) {
  size_t start = 0;
  for (;;) {
    const std::string_view rest = std::string_view(line.bytes).substr(start);
    size_t end = rest.find('\r');
    if (end != std::string_view::npos) {
      if (end + 1 == rest.size())
        end = std::string_view::npos;  // perhaps an LF to come
      else
        end += rest[end + 1] == '\n' ? 2 : 1;
    }
    // Without a CR within the limit, the line is cut at kPerLine or left open: 250 such bytes give
    // two lines of 100, and 50 stay.
    if (end == std::string_view::npos || end > kPerLine) end = rest.size() >= kPerLine ? kPerLine : 0;
    if (end == 0) break;
    write_line(line.since, dir, rest.substr(0, end));
    start += end;
  }
  // Erased once at the end, so `start` stays a valid offset throughout the loop.
  line.bytes.erase(0, start);
}

void ByteLog::bytes(Nanos at, std::string_view dir, std::string_view data) {
  if (!f_ || data.empty()) return;
  auto it = open_.find(dir);
  if (it == open_.end()) it = open_.emplace(std::string(dir), Open{}).first;
  Open& line = it->second;
  if (line.bytes.empty()) line.since = at;
  line.bytes.append(data);
  const size_t before = line.bytes.size();
  write_complete(it->first, line);
  // A changed size means that lines were written. What is left then began in the piece that has
  // just come, so it takes the new time.
  if (line.bytes.size() != before) {
    if (!line.bytes.empty()) line.since = at;
    std::fflush(f_);
  }
}

void ByteLog::flush(Nanos now, bool all) {
  if (!f_) return;
  bool wrote = false;
  for (auto& [dir, line] : open_) {
    // The hold runs from the line's first byte, not its last, so a steady trickle cannot put off
    // the writing: a line begun at 1.000 s is due at 1.200 s.
    if (line.bytes.empty() || (!all && now < line.since + kHold)) continue;
    write_line(line.since, dir, line.bytes);
    line.bytes.clear();
    wrote = true;
  }
  if (wrote) std::fflush(f_);
}

std::optional<Nanos> ByteLog::next_deadline() const {
  std::optional<Nanos> d;
  for (const auto& [dir, line] : open_)
    if (!line.bytes.empty() && (!d || line.since + kHold < *d)) d = line.since + kHold;
  // Empty when no line is open, so an idle log causes no wake-ups.
  return d;
}

void ByteLog::note(Nanos at, std::string_view text) {
  if (!f_) return;
  flush(at, true);
  // The length is passed along because a string_view need not end in a null byte.
  std::fprintf(f_, "%s -- %.*s\n", stamp(at).c_str(), static_cast<int>(text.size()), text.data());
  std::fflush(f_);
}

}  // namespace tncsim
