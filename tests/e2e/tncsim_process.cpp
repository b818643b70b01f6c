// SPDX-License-Identifier: GPL-3.0-or-later
#include "e2e/tncsim_process.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kestav::e2e {
namespace {

using Steady = std::chrono::steady_clock;

// Gives -1 for anything but a hex digit, and unescape() relies on that to tell an escape from
// plain text before it computes a value.
int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A log line: time, direction, one blank, the bytes.
bool split_line(std::string_view line, std::string_view& dir, std::string_view& rest) {
  // Blanks ahead of the time are skipped, so that the next find stops at the end of the time and
  // not inside the padding. "  1.5 K>T a b" gives the direction "K>T" and the rest "a b".
  size_t i = 0;
  while (i < line.size() && line[i] == ' ') ++i;
  const size_t t_end = line.find(' ', i);
  if (t_end == std::string_view::npos || t_end == i) return false;
  const size_t d_end = line.find(' ', t_end + 1);
  if (d_end == std::string_view::npos) return false;
  dir = line.substr(t_end + 1, d_end - t_end - 1);
  // Only the one blank after the direction is dropped; further blanks are logged bytes. Both views
  // point into the caller's line and hold only as long as it does.
  rest = line.substr(d_end + 1);
  return true;
}

}  // namespace

TncSim::TncSim(std::string log, std::vector<std::string> args) : log_(std::move(log)) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  std::vector<std::string> argv{TNCSIM_BIN, "--log", log_, "--exit-with-pid", std::to_string(::getpid())};
  argv.insert(argv.end(), args.begin(), args.end());
  try {
    // The child gets the write end as its output. If it can't be started, both ends are closed
    // here, because no destructor runs for a constructor that throws.
    proc_.emplace(std::move(argv), kit::Process::Io{.out = out[1]});
  } catch (...) {
    ::close(out[0]);
    ::close(out[1]);
    throw;
  }
  ::close(out[1]);
  std::string got;
  const auto deadline = Steady::now() + std::chrono::seconds(20);
  while (got.find('\n') == std::string::npos && Steady::now() < deadline) {
    pollfd p{out[0], POLLIN, 0};
    // Short slices, so that a timeout or an interrupted poll leads back to the deadline check.
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[512];
    const ssize_t n = ::read(out[0], buf, sizeof buf);
    // With our own write end closed, a tncsim that ends early gives end of file here, and the wait
    // fails at once instead of after 20 s.
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  ::close(out[0]);
  if (got.find('\n') == std::string::npos)
    throw std::runtime_error("tncsim named no pty (nor, with --agw, its registration): " + got);
  device_ = got.substr(0, got.find('\n'));
}

// Reads the file afresh at each call, so that a predicate called again and again sees the log
// grow.
std::string TncSim::log_text() const {
  std::ifstream f(log_, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string TncSim::unescape(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Needs all four characters of "<0D>": 0 * 16 + 13 gives the byte 13. A '<' that starts no
    // such group, or one cut off at the end of the text, is kept as it is.
    if (text[i] == '<' && i + 3 < text.size() && text[i + 3] == '>' && hex(text[i + 1]) >= 0 &&
        hex(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
      i += 3;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string TncSim::stream(std::string_view direction) const {
  const std::string text = log_text();
  std::string out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::string_view dir, rest;
    if (line.empty() || line[0] == '#' || !split_line(line, dir, rest)) continue;
    // Nothing is put between lines, so a sequence that the log splits over two lines of one
    // direction is still found by a search.
    if (dir == direction) out += unescape(rest);
  }
  return out;
}

std::string TncSim::notes() const {
  const std::string text = log_text();
  std::string out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::string_view dir, rest;
    if (!line.empty() && line[0] != '#' && split_line(line, dir, rest) && dir == "--") {
      out.append(rest);
      out.push_back('\n');
    }
  }
  return out;
}

}  // namespace kestav::e2e
