// SPDX-License-Identifier: GPL-3.0-or-later
#include "tncsim/station.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

namespace tncsim {
namespace {

// Outside a transfer a line with no CR is cut here: byte 1025 hands the first 1024 to line() and
// begins the next line itself.
constexpr size_t kMaxLine = 1024;

// The cast to unsigned char is needed because toupper() is undefined for negative values, which
// bytes from 0x80 up can be in a plain char.
std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string trim(std::string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t')) --b;
  return std::string(s.substr(a, b - a));
}

// "1 byte", "300 bytes".
std::string byte_count(size_t n) {
  return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

bool is_one_of(const std::string& w, std::initializer_list<const char*> words) {
  return std::any_of(words.begin(), words.end(), [&](const char* x) { return w == x; });
}

}  // namespace

Station::Station(Config config, Note note) : cfg_(std::move(config)), note_(std::move(note)) {}
Station::~Station() = default;

// ---- the link

void Station::connected(std::string_view peer, bool greet) {
  // Clears what an earlier caller left, unsent text included, before the greeting is queued.
  disconnected();
  if (!greet) return;
  send("Hello " + std::string(peer) + ", this is " + cfg_.call + ", the tncsim mailbox.\r");
  send("Type H for help.\r");
  send_prompt();
}

// Puts the station back to reading lines with nothing queued. bye_ has to be cleared too, or the
// next link would be dropped as soon as its queue ran empty.
void Station::disconnected() {
  if (sender_ || receiver_) note("YAPP transfer dropped with the link");
  sender_.reset();
  receiver_.reset();
  mode_ = Mode::Lines;
  line_.clear();
  plain_ = true;
  tx_.clear();
  bye_ = false;
  unknown_count_ = 0;
  report_.clear();
  armed_data_.clear();
}

void Station::send(std::string_view text) {
  tx_.push(text);
}
void Station::send_prompt() {
  send(cfg_.call + ">\r");
}

// ---- bytes in

void Station::receive(std::string_view bytes, Nanos now) {
  // Bytes go in one at a time because the mode can change in mid-chunk: after "U" and CR, the rest
  // of the same chunk already belongs to the receiver.
  for (char c : bytes) byte(c, now);
}

void Station::byte(char c, Nanos now) {
  if (mode_ == Mode::Lines || mode_ == Mode::SendArmed) {
    if (c == '\n') return;
    if (c == '\r' || line_.size() >= kMaxLine) {
      // The line is taken out and line_ emptied before line() runs, since a command may change the
      // mode and start reading afresh.
      std::string text = std::move(line_);
      line_.clear();
      if (c != '\r') line_.push_back(c);
      line(text, now);
      return;
    }
    line_.push_back(c);
    return;
  }

  // A transfer is under way: the byte belongs to it, and a plain text line
  // while it still waits for its first answer cancels it.
  const bool waiting =
      (sender_ && sender_->state() == yapp::Sender::State::AwaitRR) || (receiver_ && !receiver_->started());
  if (c == '\r') {
    if (waiting && plain_) {
      // The bytes before this CR have already gone to the transfer, but line_ kept a copy, and
      // that copy now runs as a command. The mode must be Lines before line() is called. With a
      // receiver waiting, "L" and CR gets the cancel message and then the file list.
      std::string text = std::move(line_);
      note("YAPP transfer cancelled by a text line");
      sender_.reset();
      receiver_.reset();
      mode_ = Mode::Lines;
      line_.clear();
      send("YAPP transfer cancelled.\r");
      line(text, now);
      return;
    }
    line_.clear();
    plain_ = true;
  } else if (c != '\n') {
    // Tab counts as text, and so do bytes from 0x80 up; without the cast those could be negative
    // and pass for control bytes.
    if (static_cast<unsigned char>(c) < 0x20 && c != '\t') plain_ = false;
    if (line_.size() < kMaxLine) line_.push_back(c);
  }

  const std::string_view one(&c, 1);
  if (sender_) {
    sender_->receive(one, now);
    // The output is collected before end_transfer(), which destroys the sender and anything still
    // held in it.
    send(sender_->take_output());
    if (sender_->finished()) end_transfer();
  } else if (receiver_) {
    receiver_->receive(one, now);
    send(receiver_->take_output());
    if (receiver_->finished()) end_transfer();
  }
}

// ---- time

void Station::tick(Nanos now, bool tx_idle, bool rx_idle) {
  // Kept for next_deadline(), which is not told the state of the link.
  rx_idle_ = rx_idle;
  if (sender_) {
    sender_->tick(now, tx_idle);
    send(sender_->take_output());
    if (sender_->finished()) end_transfer();
  }
  if (receiver_) {
    receiver_->tick(now);
    if (receiver_->finished()) end_transfer();
  }
  // Each further unknown line moves unknown_at_ on. With the default 500 ms, lines at 0, 200 and
  // 400 ms get their one answer at 900 ms, if nothing more is on its way by then.
  if (unknown_count_ > 0 && rx_idle && now >= unknown_at_ + cfg_.reply_quiet) flush_unknown();
}

// The burst's end counts only while the incoming side is idle. Otherwise a time already past would
// be returned again and again while tick() still declines to answer.
std::optional<Nanos> Station::next_deadline() const {
  std::optional<Nanos> d;
  auto take = [&](std::optional<Nanos> x) {
    if (x && (!d || *x < *d)) d = x;
  };
  if (sender_) take(sender_->next_deadline());
  if (receiver_) take(receiver_->next_deadline());
  // While text is still coming the burst has not ended; its arrival wakes us.
  if (unknown_count_ > 0 && rx_idle_) take(unknown_at_ + cfg_.reply_quiet);
  return d;
}

// ---- lines

void Station::store_line(const std::string& text) {
  // Opened for each line in append mode, so earlier text stays. The CR that ended the line on the
  // link becomes LF in the file.
  std::ofstream f(cfg_.dir / "received.txt", std::ios::binary | std::ios::app);
  f << text << '\n';
  if (!f) note("cannot append to " + (cfg_.dir / "received.txt").string());
}

void Station::line(const std::string& text, Nanos now) {
  // Stored before anything is decided, so commands and the line that starts a YAPP send are kept
  // as well. When a send is armed the text is not looked at: any line starts it, even "H" or an
  // empty one.
  store_line(text);
  if (mode_ == Mode::SendArmed) {
    start_sender(now);
    return;
  }
  // The result of an upload waits in report_ and goes out ahead of the answer to the next line. An
  // empty line is enough to fetch it, and then gets a prompt of its own.
  const bool reported = !report_.empty();
  if (reported) {
    send(report_);
    report_.clear();
  }
  const std::string t = trim(text);
  if (t.empty()) {
    if (reported) send_prompt();
    return;
  }
  // "d  my file.txt" gives the word "D" and the rest "my file.txt", so names may contain blanks.
  const size_t sp = t.find_first_of(" \t");
  const std::string word = upper(t.substr(0, sp));
  const std::string rest = sp == std::string::npos ? std::string() : trim(std::string_view(t).substr(sp));

  if (is_one_of(word, {"H", "HELP", "?"})) {
    // Text lines that came before a command are answered first, so the answers keep the order of
    // the lines.
    flush_unknown();
    help();
  } else if (is_one_of(word, {"L", "LIST"})) {
    flush_unknown();
    list();
  } else if (is_one_of(word, {"D", "DOWNLOAD"})) {
    flush_unknown();
    download(rest);
  } else if (is_one_of(word, {"U", "UPLOAD"})) {
    flush_unknown();
    upload(now);
  } else if (is_one_of(word, {"B", "BYE", "Q", "QUIT"})) {
    flush_unknown();
    send("73 de " + cfg_.call + ". Bye.\r");
    // Only a flag: the owner drops the link once the farewell has left the queue.
    bye_ = true;
  } else {
    ++unknown_count_;
    unknown_last_ = t;
    unknown_at_ = now;
  }
}

// Does nothing, not even a prompt, when no unknown line is pending, so every command can call it
// first. A single line is quoted, cut to 40 characters; several are only counted.
void Station::flush_unknown() {
  if (unknown_count_ == 0) return;
  if (unknown_count_ == 1) {
    std::string shown = unknown_last_.substr(0, 40);
    send("Unknown command: " + shown + ". Type H for help.\r");
  } else {
    send(std::to_string(unknown_count_) + " lines received, kept in received.txt.\r");
  }
  unknown_count_ = 0;
  send_prompt();
}

void Station::help() {
  send("Commands of " + cfg_.call + ":\r");
  send("  H           this list\r");
  send("  L           list the files here\r");
  send("  D name      send a file by YAPP: then run YAPPD; its request line starts it\r");
  send("  U           receive a file by YAPP: then run YAPPU\r");
  send("  B           sign off\r");
  send("Any other text is kept in received.txt.\r");
  send_prompt();
}

// A folder that cannot be opened gives an empty iteration and so reads as "No files."
void Station::list() {
  std::vector<std::pair<std::string, uintmax_t>> files;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(cfg_.dir, ec)) {
    const std::string name = e.path().filename().string();
    std::error_code fe;
    if (name.empty() || name[0] == '.' || !e.is_regular_file(fe)) continue;
    files.emplace_back(name, e.file_size(fe));
  }
  // Pairs sort by name first, byte by byte, so capitals come before small letters.
  std::sort(files.begin(), files.end());
  if (files.empty()) {
    send("No files.\r");
  } else {
    send("Files at " + cfg_.call + ":\r");
    for (const auto& [name, size] : files) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%12ju", size);
      std::string row = "  " + name;
      // Short names are padded to column 26 so the sizes line up; a longer name is kept whole and
      // pushes its size to the right.
      if (row.size() < 26) row.resize(26, ' ');
      send(row + buf + "\r");
    }
    send(std::to_string(files.size()) + (files.size() == 1 ? " file.\r" : " files.\r"));
  }
  send_prompt();
}

// Checks and loads the file, then only arms the send. Each refusal ends with a prompt and leaves
// the mode at Lines; start_sender() takes over when the next line arrives.
void Station::download(std::string_view name) {
  if (name.empty()) {
    send("Usage: D name\r");
    send_prompt();
    return;
  }
  // Only plain names of this folder: an exact match first, then one that
  // differs in letter case only (callers often type names in capitals).
  std::filesystem::path found;
  if (name.find_first_of("/\\") == std::string_view::npos && name != "." && name != "..") {
    std::error_code ec;
    if (std::filesystem::is_regular_file(cfg_.dir / std::string(name), ec)) {
      found = cfg_.dir / std::string(name);
    } else {
      // "README.TXT" finds "readme.txt" this way. If several names differ only in case, the first
      // one the folder iteration yields is taken, and that order is not specified.
      const std::string want = upper(name);
      for (const auto& e : std::filesystem::directory_iterator(cfg_.dir, ec)) {
        std::error_code fe;
        if (e.is_regular_file(fe) && upper(e.path().filename().string()) == want) {
          found = e.path();
          break;
        }
      }
    }
  }
  if (found.empty()) {
    send("No such file: " + std::string(name) + "\r");
    send_prompt();
    return;
  }
  std::error_code ec;
  const auto size = std::filesystem::file_size(found, ec);
  // A file of exactly max_file bytes still passes. The limit is checked before reading because the
  // whole file is held in memory.
  if (ec || size > cfg_.max_file) {
    send(ec ? "Cannot read " + found.filename().string() + ".\r"
            : std::string("File too large for this mailbox.\r"));
    send_prompt();
    return;
  }
  std::ifstream f(found, std::ios::binary);
  std::ostringstream data;
  // For an empty file this sets the fail bit of data, not of f, so the test below looks at f and
  // an empty file can still be sent.
  data << f.rdbuf();
  const std::string fname = found.filename().string();
  if (!f || !yapp::header_packet(fname, size)) {
    send(f ? "Name too long for YAPP.\r" : "Cannot read " + fname + ".\r");
    send_prompt();
    return;
  }
  armed_name_ = fname;
  armed_data_ = data.str();
  mode_ = Mode::SendArmed;
  send("Sending " + fname + " (" + byte_count(armed_data_.size()) + ") by YAPP.\r");
  send("Start YAPPD now; the line it sends starts the transfer.\r");
  note("YAPP send of " + fname + " armed");
}

// The note needs the size, so it is written before the data is moved into the sender. line_ and
// plain_ start afresh because byte() now uses them to spot a text line that cancels.
void Station::start_sender(Nanos now) {
  note("YAPP send of " + armed_name_ + " (" + byte_count(armed_data_.size()) + ") started");
  sender_ = std::make_unique<yapp::Sender>(armed_name_, std::move(armed_data_), cfg_.timing, now);
  armed_data_.clear();
  mode_ = Mode::Sending;
  line_.clear();
  plain_ = true;
}

// Unlike a download, the receiver exists from this moment and gets the current time, without
// waiting for another line. Until it has started, a plain text line cancels it.
void Station::upload(Nanos now) {
  receiver_ = std::make_unique<yapp::Receiver>(cfg_.timing, now, cfg_.max_file);
  mode_ = Mode::Receiving;
  line_.clear();
  plain_ = true;
  send("Ready to receive a file by YAPP. Start YAPPU now.\r");
  note("YAPP receive armed");
}

// Called once the sender or receiver reports that it has finished. A failure is told to the caller
// at once with a prompt; a finished send is only noted, and a finished upload leaves its text in
// report_.
void Station::end_transfer() {
  if (sender_) {
    if (sender_->state() == yapp::Sender::State::Done) {
      note("YAPP sent " + sender_->name() + " (" + byte_count(sender_->size()) + ")");
    } else {
      note("YAPP send of " + sender_->name() + " failed: " + sender_->failure());
      send("YAPP send failed: " + sender_->failure() + ".\r");
      send_prompt();
    }
    sender_.reset();
  }
  if (receiver_) {
    if (receiver_->state() == yapp::Receiver::State::Done) {
      // Must come before the reset below, since the data and the name are read from the receiver.
      save_received();
    } else {
      note("YAPP receive failed: " + receiver_->failure());
      send("YAPP receive failed: " + receiver_->failure() + ".\r");
      send_prompt();
    }
    receiver_.reset();
  }
  mode_ = Mode::Lines;
  line_.clear();
  plain_ = true;
}

void Station::save_received() {
  const std::string& data = receiver_->data();
  std::string stored;
  // Another round is made only when the name was taken between store_name() and the open; a new
  // name is then chosen. Any other failure ends the loop with stored empty, which is reported as
  // not stored.
  for (int attempt = 0; attempt < 100 && stored.empty(); ++attempt) {
    const std::string name = store_name(cfg_.dir, receiver_->name());
    const std::string path = (cfg_.dir / name).string();
    // "x": never replace a file, even one that appeared a moment ago.
    std::FILE* f = std::fopen(path.c_str(), "wbx");
    if (!f) {
      if (errno == EEXIST) continue;
      break;
    }
    const bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    // fclose() comes first in the test so that the file is closed even after a short write.
    // Buffered data may fail only at the close, so both results count, and an incomplete file is
    // removed.
    if (std::fclose(f) == 0 && ok)
      stored = name;
    else
      std::remove(path.c_str());
    break;
  }
  if (stored.empty()) {
    note("YAPP received " + receiver_->name() + " but could not store it");
    report_ = "Received " + receiver_->name() + " but could not store it.\r";
    return;
  }
  note("YAPP received " + receiver_->name() + " (" + byte_count(data.size()) + ") as " + stored);
  report_ =
      "Received " + receiver_->name() + " (" + byte_count(data.size()) + "), stored as " + stored + ".\r";
}

// "C:\DOCS\A.TXT" becomes "A.TXT", or "A-1.TXT" and then "A-2.TXT" if those before it exist. The
// number goes before the last dot only: "a.tar.gz" gives "a.tar-1.gz".
std::string Station::store_name(const std::filesystem::path& dir, std::string_view sent) {
  std::string s(sent);
  const size_t cut = s.find_last_of("/\\:");
  if (cut != std::string::npos) s.erase(0, cut + 1);
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '_';
  if (!s.empty() && s[0] == '.') s[0] = '_';  // no hidden files, no "." or ".."
  if (s.size() > 200) s.resize(200);
  // Reached when nothing follows the last separator, as in "docs/", or when the name was sent
  // empty.
  if (s.empty()) s = "yapp.bin";
  const size_t dot = s.find_last_of('.');
  const std::string stem = dot == std::string::npos || dot == 0 ? s : s.substr(0, dot);
  const std::string ext = dot == std::string::npos || dot == 0 ? std::string() : s.substr(dot);
  std::string candidate = s;
  std::error_code ec;
  for (int i = 1; i <= 10000; ++i) {
    // symlink_status() does not follow links, so a link whose target is missing still counts as a
    // name in use.
    if (std::filesystem::symlink_status(dir / candidate, ec).type() == std::filesystem::file_type::not_found)
      break;
    candidate = stem + "-" + std::to_string(i) + ext;
  }
  return candidate;  // the exclusive open in save_received() has the last word
}

}  // namespace tncsim
