#include "tncsim/bytelog.h"

namespace tncsim {
namespace {

constexpr size_t kPerLine = 100;

std::string stamp(Nanos at) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%10.3f", static_cast<double>(at) / static_cast<double>(kSecond));
  return buf;
}

}  // namespace

std::string ByteLog::escape(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : bytes) {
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
  if (f_) std::fclose(f_);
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

void ByteLog::bytes(Nanos at, std::string_view dir, std::string_view data) {
  if (!f_ || data.empty()) return;
  for (const auto& l : format(at, dir, data)) std::fputs(l.c_str(), f_);
  std::fflush(f_);
}

void ByteLog::note(Nanos at, std::string_view text) {
  if (!f_) return;
  std::fprintf(f_, "%s -- %.*s\n", stamp(at).c_str(), static_cast<int>(text.size()), text.data());
  std::fflush(f_);
}

}  // namespace tncsim
