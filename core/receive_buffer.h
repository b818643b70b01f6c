// SPDX-License-Identifier: GPL-3.0-or-later
// The receive buffer: the recent conversation with the TNC, received text
// and the lines the user sent, as one text of bytes that lives for the
// whole run (a restart keeps it).
//
// Encoding, which only this type writes:
//   received text   every byte as it came, except BEL, LF, VT and FF, which
//                   are never kept; CR is the buffer's line end
//   a sent line     CHR 1, the line as sent, CHR 0, CR (an empty line is
//                   CHR 1, CHR 0, CR)
// Bytes 0 and 1 from the TNC are kept like any other byte and read back as
// marks: nothing tells them apart.
//
// The cut: cut() keeps the last 32000 characters of a longer text. The
// received-text display cuts once before each batch and the dispatcher
// before each sent line, so between two cuts the text grows by at most one
// batch or one line and its marks; a cut may split a sent line, leaving an
// end mark without its start.
//
// A Reader walks the text as the viewer shows it: runs of text between the
// marks and line ends, and each mark and line end on its own.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kestav {

class ReceiveBuffer {
 public:
  static constexpr size_t kLimit = 32000;
  static constexpr char kSentStart = '\x01', kSentEnd = '\0', kLineEnd = '\r';

  // Keeps only the last kLimit characters of a longer text.
  void cut();
  // Received bytes, as the encoding above keeps them.
  void add_received(std::string_view bytes);
  // A line sent to the TNC, between its marks.
  void add_sent_line(std::string_view line);
  // Room for this many more bytes, so a batch grows the text once.
  void reserve_more(size_t n) { room_for(n); }
  void clear() {
    store_.clear();
    start_ = 0;
  }

  std::string_view text() const { return std::string_view(store_).substr(start_); }
  size_t size() const { return store_.size() - start_; }

  // The text as BUFFER.TXT holds it: every CR as CR LF, every other byte,
  // the marks included, as it is.
  std::string disk_text() const;

  // One step of a Reader.
  struct Piece {
    enum Kind { Text, SentStart, SentEnd, LineEnd } kind;
    std::string_view text;  // the bytes of a Text piece; one byte otherwise
  };

  // Walks the first `end` characters of the text. The buffer must not
  // change while a Reader is in use.
  class Reader {
   public:
    Reader(const ReceiveBuffer& buf, size_t end) : text_(buf.text().substr(0, end)) {}
    bool done() const { return pos_ == text_.size(); }
    // How many characters have been read.
    size_t position() const { return pos_; }
    // The next piece; only while not done().
    Piece next();

   private:
    std::string_view text_;
    size_t pos_ = 0;
  };

 private:
  // The text is store_ from start_ on. A cut only moves start_; what lies
  // before it goes when an addition would not fit in the store, which holds
  // twice the text that is kept: the kept text moves about once per kLimit
  // bytes that come in, not at every cut, and the store does not grow.
  static constexpr size_t kStore = 2 * kLimit;
  void room_for(size_t n);
  std::string store_;
  size_t start_ = 0;
};

}  // namespace kestav
