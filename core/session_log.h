// SPDX-License-Identifier: GPL-3.0-or-later
// The session log: the whole session kept in a file while the operator
// works, for reading afterwards.
//
// Each line of the file is one line of the session, stamped with the local
// date and time it ended (ISO 8601, to the second) and its direction:
//
//   2026-12-25T16:40:12 < *** CONNECTED to MBOX
//   2026-12-25T16:40:15 > HELP
//   2026-12-25T16:41:02 * YAPP download HALF.BIN: 20480 of 40960 bytes, stopped
//
// "<" is text received from the TNC, ">" a line sent to it, "*" a note of
// the program's own (start, restart, end, what a file transfer did). Text is
// written as UTF-8, decoded from the station's code page (code page 437
// unless set; a character cut across reads is written whole, a byte that
// is no character of the code page as its code page 437 glyph); the control
// bytes the TNC sends, other than the line ends, are written visibly by
// name ("<BEL>", "<ESC>"), so the file stays plain text whatever came in.
//
// Line ends of received text: CR ends a line and an LF right after it
// belongs to it; an LF alone ends a line too. A received line is written
// when it ends; one that has not ended a second after its last byte (a
// prompt waiting for an answer) is written then, and what follows of it
// later starts a line of its own (its line end alone adds no empty line).
// A line sent, a note or the end of the log
// writes the received line in hand first, so the file keeps the order in
// which things happened.
//
// The log never stops the session: when the file cannot take more (a full
// disk, a device error), logging stops, and failure() says what failed and
// why, once, for the owner to show and report. The file is written through
// at every line and synced (fsync) at a restart and at the end.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/code_page.h"
#include "platform/files.h"
#include "platform/kerror.h"
#include "platform/platform.h"

namespace kestav {

class SessionLog {
 public:
  // A received line that has not ended is written this long after its
  // last byte.
  static constexpr Nanos kLineWait = kSecond;

  SessionLog();
  ~SessionLog();
  SessionLog(SessionLog&&) noexcept;
  SessionLog& operator=(SessionLog&&) noexcept;

  // Appends to the named file from now on, creating it if it is missing.
  // Throws KError (with the file's full name and the system's reason) when
  // it cannot be opened for writing. The clock gives the stamps and the
  // time a waiting line is written.
  void open(const std::string& name, Clock& clock);
  bool on() const { return clock_ != nullptr; }
  // The code page of the text received and sent.
  void set_code_page(CodePage cp) { decoder_ = TextDecoder(cp); }

  // Bytes received from the TNC, as they came.
  void received(std::string_view bytes);
  // A line sent to the TNC, without its line end.
  void sent_line(std::string_view line);
  // A note of the program's own.
  void note(std::string_view text);

  // Writes the received line in hand if its time has come; when a line is
  // waiting, the time it will be written.
  void tick();
  std::optional<Nanos> deadline() const;

  // Writes the line in hand and puts the file on its disk.
  void sync();
  // sync(), then stops logging.
  void close();

  // Why logging stopped, once: the error, then nullopt.
  std::optional<KError> take_failure();

  // For tests: the disk behind the log fills up or fails (Files::DiskFault).
  void set_disk_fault(std::optional<Files::DiskFault> fault) { files_->set_disk_fault(fault); }

 private:
  void write_line(char direction, std::string_view text);
  // Appends text of the code page to out, control bytes by name; a
  // sequence left unfinished waits in the decoder.
  void append_text(std::string& out, std::string_view text, TextDecoder& decoder);
  void end_received_line();
  void fail(const KError& e);
  std::string stamp();

  std::unique_ptr<Files> files_;
  Clock* clock_ = nullptr;
  std::string pending_;        // the received line not yet ended, as UTF-8
  bool have_pending_ = false;  // a line has begun (it may be empty so far)
  bool after_cr_ = false;      // the last received byte was CR
  bool cut_short_ = false;     // the last line was written before its end came
  Nanos pending_since_ = 0;    // when the line in hand last grew
  std::optional<KError> failure_;
  TextDecoder decoder_;  // of received text, across reads
};

// One received or sent byte as the log writes it: printable bytes as their
// code-page 437 character in UTF-8, control bytes by name in angle brackets.
void append_log_text(std::string& out, uint8_t byte);

}  // namespace kestav
