// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/session_log.h"

#include <array>
#include <cstdio>

#include "platform/cp437.h"

namespace kestav {
namespace {

// Turns traffic into timestamped lines and appends them to a file. Received bytes pass through
// decoder_ and gather in pending_ until a line end, a sent line, a note, tick or sync sends them
// to write_line. A failed write is stored for take_failure and stops the logging, while the caller
// carries on.
constexpr int kChannel = 1;  // the log's own Files object has this one channel
constexpr uint8_t kLf = 10, kCr = 13, kDel = 127;

constexpr std::array<const char*, 32> kControlNames = {"NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL",
                                                       "BS",  "HT",  "LF",  "VT",  "FF",  "CR",  "SO",  "SI",
                                                       "DLE", "DC1", "DC2", "DC3", "DC4", "NAK", "SYN", "ETB",
                                                       "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US"};

}  // namespace

// Control bytes become names, so 27 gives "<ESC>" and 127 "<DEL>"; a received "<" is written as it
// is.
void append_log_text(std::string& out, uint8_t byte) {
  if (byte < kControlNames.size() || byte == kDel) {
    out += '<';
    out += byte == kDel ? "DEL" : kControlNames[byte];
    out += '>';
  } else if (byte < 128) {
    out += static_cast<char>(byte);
  } else {
    cp437::append_utf8(out, cp437::to_unicode(byte));
  }
}

// Decoded text as the log writes it.
struct LogSink {
  std::string& out;
  void run(std::string_view ascii) {
    for (const char c : ascii) append_log_text(out, static_cast<uint8_t>(c));
  }
  void byte(uint8_t b) { append_log_text(out, b); }
  void character(char32_t u) { cp437::append_utf8(out, u); }
};

void SessionLog::append_text(std::string& out, std::string_view text, TextDecoder& decoder) {
  LogSink sink{out};
  decoder.decode(text, sink);
}

SessionLog::SessionLog() : files_(std::make_unique<Files>()) {}

SessionLog::~SessionLog() {
  try {
    close();
  } catch (...) {
  }
}

SessionLog::SessionLog(SessionLog&&) noexcept = default;
SessionLog& SessionLog::operator=(SessionLog&&) noexcept = default;

void SessionLog::open(const std::string& name, Clock& clock) {
  files_->open(kChannel, name, Files::Mode::Append);
  // Set only once the file is open: a throwing open does not get this far.
  clock_ = &clock;
}

std::string SessionLog::stamp() {
  const LocalTime t = clock_->local_now();
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  return text;
}

void SessionLog::write_line(char direction, std::string_view text) {
  if (!on()) return;
  std::string line = stamp();
  line += ' ';
  line += direction;
  if (!text.empty()) {
    line += ' ';
    line += text;
  }
  line += '\n';
  try {
    files_->write(kChannel, line);
    files_->flush_all();
  } catch (const KError& e) {
    fail(e);
  }
}

// Keeps the error that stopped the log; one from closing the file is dropped so that it cannot
// replace it.
void SessionLog::fail(const KError& e) {
  failure_ = e;
  clock_ = nullptr;
  try {
    files_->close_all();
  } catch (...) {
  }
}

void SessionLog::end_received_line() {
  if (!have_pending_) return;
  have_pending_ = false;
  // Marks the line as written early; received clears this when a line end or more text comes.
  cut_short_ = true;
  std::string text;
  text.swap(pending_);
  write_line('<', text);
}

void SessionLog::received(std::string_view bytes) {
  if (!on()) return;
  for (const char ch : bytes) {
    const auto b = static_cast<uint8_t>(ch);
    // CR LF is one line end even when split between two calls, because after_cr_ outlives the
    // call.
    if (b == kLf && after_cr_) {
      after_cr_ = false;
      continue;
    }
    after_cr_ = b == kCr;
    if (b == kCr || b == kLf) {
      // A line end breaks off a character: its bytes end the line.
      const bool held = decoder_.pending();
      LogSink sink{pending_};
      decoder_.flush(sink);
      // The end of a line written early ends nothing more; any other line
      // end ends a line, an empty one too.
      have_pending_ = have_pending_ || !cut_short_ || held;
      end_received_line();
      cut_short_ = false;
      // The write may just have failed and cleared clock_, which is used after the loop.
      if (!on()) return;
      continue;
    }
    cut_short_ = false;
    have_pending_ = true;
    append_text(pending_, std::string_view(&ch, 1), decoder_);
  }
  // Restarted by every batch that leaves a line unfinished, so the wait counts from the latest
  // bytes.
  if (have_pending_) pending_since_ = clock_->monotonic();
}

void SessionLog::sent_line(std::string_view line) {
  if (!on()) return;
  end_received_line();
  std::string text;
  // A decoder of its own keeps sent text from mixing with a received character still incomplete in
  // decoder_.
  TextDecoder decoder(decoder_.code_page());
  append_text(text, line, decoder);
  LogSink sink{text};
  decoder.flush(sink);
  write_line('>', text);
}

void SessionLog::note(std::string_view text) {
  if (!on()) return;
  end_received_line();
  write_line('*', text);
}

void SessionLog::tick() {
  if (on() && have_pending_ && clock_->monotonic() >= pending_since_ + kLineWait) end_received_line();
}

std::optional<Nanos> SessionLog::deadline() const {
  if (!on() || !have_pending_) return std::nullopt;
  return pending_since_ + kLineWait;
}

void SessionLog::sync() {
  if (!on()) return;
  if (decoder_.pending()) {
    // A character cut off at the end: its bytes as they are.
    LogSink sink{pending_};
    decoder_.flush(sink);
    have_pending_ = true;
  }
  end_received_line();
  try {
    // Asked again because writing the pending line may have stopped the log.
    if (on()) files_->sync(kChannel);
  } catch (const KError& e) {
    fail(e);
  }
}

void SessionLog::close() {
  // Comes before clock_ is cleared, since the last line still needs its timestamp.
  sync();
  clock_ = nullptr;
  if (files_) files_->close_all();
}

std::optional<KError> SessionLog::take_failure() {
  std::optional<KError> f;
  // The swap leaves failure_ empty, so a second call returns nothing.
  f.swap(failure_);
  return f;
}

}  // namespace kestav
