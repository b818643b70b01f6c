// SPDX-License-Identifier: GPL-3.0-or-later
// Disk channels on POSIX file descriptors.
//
// Every channel keeps a logical position (0-based offset of the next byte)
// and reads and writes at that offset with pread/pwrite, so the modes share
// one model: a read buffer holds a window of the file, a write buffer holds
// bytes not yet written that follow one another from one offset. A read
// first writes out what is pending; a write drops the read window. Pending
// output reaches the kernel when the buffer fills, and at close, close_all,
// flush_all, sync and destruction; only sync also waits until the kernel has
// it on the disk, so that a disk that cannot keep it says so before the
// caller tells anyone the file is complete.
//
// Text input reads through the window byte by byte; a CTRL-Z marks the
// channel as ended, after which nothing more is read from it until a seek.

#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/kerror.h"
#include "platform/usual_fixes.h"

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace kestav {

struct Files::Channel {
  int fd = -1;
  int number = 0;
  std::string name;  // the name it was opened by, which its errors carry
  std::string path;  // the file's full name, for the words of an error
  Mode mode = Mode::Input;
  bool writable = false;
  int64_t pos = 0;  // offset of the next byte

  std::string rbuf;  // bytes [rbuf_off, rbuf_off + rbuf.size()) of the file
  int64_t rbuf_off = 0;
  std::string wbuf;  // bytes to go to [wbuf_off, wbuf_off + wbuf.size())
  int64_t wbuf_off = 0;

  int refused = 0;          // binary: the errno with which writing was refused
  bool ended = false;       // text input: a CTRL-Z was read
  bool short_read = false;  // binary: the last read returned fewer bytes than asked

  std::optional<DiskFault>* fault = nullptr;  // the owner's stand-in for a failing disk

  bool binary() const { return mode == Mode::Binary || mode == Mode::BinaryRead; }
  // Refuses a channel that is not open for text input; at the start of the
  // file, steps over a UTF-8 byte-order mark.
  void start_text_input();
  [[noreturn]] void past_end() const;
  int peek();  // the next byte, -1 at the end of the file
  int get();
  void flush();
  // pwrite, or what the stand-in for a failing disk lets through.
  ssize_t write_at(const char* data, size_t n, int64_t offset);
  void close_fd();  // flushes and closes; the descriptor is released even when the flush fails
};

namespace {

constexpr size_t kReadChunk = 16384;
constexpr size_t kWriteLimit = 65536;
constexpr int kMaxChannel = 255;
constexpr char kCtrlZ = 26;

// Every failure carries the name of the file it failed on, as the caller
// gave it (empty where there is none, such as a channel that is not open).

// A failure no system call reported: what failed and why, in words.
[[noreturn]] void fail(const std::string& file, int code, const std::string& what,
                       const std::string& why = {}) {
  KError e(code, what, why);
  e.file = file;
  throw e;
}
// A failed system call on the file path (its full name).
KError os_failure(const std::string& file, const std::string& what, int e, const std::string& path,
                  int code = 0) {
  if (code == 0) code = code_from_errno(e);
  KError k = os_error(code, what, e, file_fix(code, e, path));
  k.file = file;
  return k;
}
[[noreturn]] void fail_errno(const std::string& file, const std::string& what, int e, const std::string& path,
                             int code = 0) {
  throw os_failure(file, what, e, path, code);
}

char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

bool iless(const std::string& a, const std::string& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i)
    if (lower(a[i]) != lower(b[i])) return lower(a[i]) < lower(b[i]);
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

// A path split into its directory (for opendir) and its last component.
struct Split {
  std::string dir;     // "." when the name has no directory part
  std::string prefix;  // the directory part as written, with its slash
  std::string base;
};

Split split_name(const std::string& name) {
  const size_t slash = name.rfind('/');
  if (slash == std::string::npos) return {".", "", name};
  return {slash == 0 ? "/" : name.substr(0, slash), name.substr(0, slash + 1), name.substr(slash + 1)};
}

// Entries of dir whose name equals base apart from letter case, in a
// stable order.
std::vector<std::string> case_twins(const std::string& dir, const std::string& base) {
  std::vector<std::string> out;
  if (base.empty() || base == "." || base == "..") return out;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return out;
  while (const dirent* e = ::readdir(d)) {
    if (iequals(e->d_name, base)) out.emplace_back(e->d_name);
  }
  ::closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

// lstat: a dangling symbolic link is a name that exists.
bool exists(const std::string& name) {
  struct stat st;
  return ::lstat(name.c_str(), &st) == 0;
}

// DOS wildcard match of one name field: '*' matches any run, '?' any one
// character or, once the field is used up, nothing (so "NOTE?" matches NOTE).
bool match_field(std::string_view pat, std::string_view name) {
  size_t p = 0, n = 0;
  size_t star = std::string_view::npos, mark = 0;
  while (n < name.size()) {
    if (p < pat.size() && pat[p] == '*') {
      star = p++;
      mark = n;
    } else if (p < pat.size() && (pat[p] == '?' || lower(pat[p]) == lower(name[n]))) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pat.size() && (pat[p] == '*' || pat[p] == '?')) ++p;
  return p == pat.size();
}

// A pattern with a dot matches name and extension (the text after the last
// dot, empty for a name without one) separately; "*.*" therefore matches
// every name. A pattern without a dot matches the whole name.
bool dos_match(const std::string& pattern, const std::string& name) {
  const size_t pdot = pattern.rfind('.');
  if (pdot == std::string::npos) return match_field(pattern, name);
  const size_t ndot = name.rfind('.');
  const std::string_view nbase =
      ndot == std::string::npos ? std::string_view(name) : std::string_view(name).substr(0, ndot);
  const std::string_view next =
      ndot == std::string::npos ? std::string_view() : std::string_view(name).substr(ndot + 1);
  return match_field(std::string_view(pattern).substr(0, pdot), nbase) &&
         match_field(std::string_view(pattern).substr(pdot + 1), next);
}

}  // namespace

namespace files_internal {

int rename_by_link(const std::string& from, const std::string& to) {
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  if (::unlink(from.c_str()) != 0) {
    const int e = errno;
    ::unlink(to.c_str());  // leave the old name as it was
    return e;
  }
  return 0;
}

int move_by_copy(const std::string& from, const std::string& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (in < 0) return errno;
  struct stat st;
  if (::fstat(in, &st) != 0) {
    const int e = errno;
    ::close(in);
    return e;
  }
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, st.st_mode & 07777);
  if (out < 0) {
    const int e = errno;
    ::close(in);
    return e;
  }
  int e = 0;
  std::string buf(kReadChunk * 4, '\0');
  for (;;) {
    const ssize_t r = ::read(in, buf.data(), buf.size());
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      e = errno;
      break;
    }
    if (r == 0) break;
    for (ssize_t done = 0; done < r && e == 0;) {
      const ssize_t w = ::write(out, buf.data() + done, static_cast<size_t>(r - done));
      if (w > 0)
        done += w;
      else if (w < 0 && errno != EINTR)
        e = errno;
      else if (w == 0)
        e = EIO;
    }
    if (e != 0) break;
  }
  if (e == 0) {
    int r;
    do {
      r = ::fsync(out);
    } while (r != 0 && errno == EINTR);
    if (r != 0 && errno != EINVAL && errno != EROFS) e = errno;
  }
  if (::close(out) != 0 && e == 0) e = errno;
  ::close(in);
  if (e == 0 && ::unlink(from.c_str()) != 0) e = errno;
  if (e != 0) ::unlink(to.c_str());  // the old name keeps the file
  return e;
}

}  // namespace files_internal

void Files::Channel::start_text_input() {
  if (mode != Mode::Input)
    fail(name, err::kBadFileMode, "cannot read text from " + path, "it is not open for reading text");
  if (pos != 0) return;
  // A UTF-8 byte-order mark, as some editors write at the start, is no text.
  for (const int b : {0xEF, 0xBB, 0xBF}) {
    if (peek() != b) {
      pos = 0;
      return;
    }
    ++pos;
  }
}

void Files::Channel::past_end() const {
  KError e(err::kInputPastEnd, "cannot read " + path, "the file ends before that",
           file_fix(err::kInputPastEnd, 0, path));
  e.file = name;
  throw e;
}

int Files::Channel::peek() {
  const int64_t end = rbuf_off + static_cast<int64_t>(rbuf.size());
  if (pos < rbuf_off || pos >= end) {
    flush();
    rbuf.resize(kReadChunk);
    ssize_t r;
    do {
      r = ::pread(fd, rbuf.data(), rbuf.size(), static_cast<off_t>(pos));
    } while (r < 0 && errno == EINTR);
    if (r < 0) {
      const int e = errno;
      rbuf.clear();
      fail_errno(name, "cannot read " + path, e, path);
    }
    rbuf.resize(static_cast<size_t>(r));
    rbuf_off = pos;
    if (r == 0) return -1;
  }
  return static_cast<unsigned char>(rbuf[static_cast<size_t>(pos - rbuf_off)]);
}

int Files::Channel::get() {
  const int b = peek();
  if (b >= 0) ++pos;
  return b;
}

ssize_t Files::Channel::write_at(const char* data, size_t n, int64_t offset) {
  if (fault == nullptr || !*fault) return ::pwrite(fd, data, n, static_cast<off_t>(offset));
  DiskFault& f = **fault;
  if (f.room <= 0) {
    errno = f.write_errno;
    return -1;
  }
  const ssize_t w = ::pwrite(fd, data, std::min(n, static_cast<size_t>(f.room)), static_cast<off_t>(offset));
  if (w > 0) f.room -= w;
  return w;
}

void Files::Channel::flush() {
  size_t done = 0;
  while (done < wbuf.size()) {
    const ssize_t w = write_at(wbuf.data() + done, wbuf.size() - done, wbuf_off + static_cast<int64_t>(done));
    if (w > 0) {
      done += static_cast<size_t>(w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    const int e = w < 0 ? errno : EIO;
    // Keep what was not written, so that a later flush can try again.
    wbuf.erase(0, done);
    wbuf_off += static_cast<int64_t>(done);
    fail_errno(name, "cannot write " + path, e, path);
  }
  wbuf.clear();
}

void Files::Channel::close_fd() {
  if (fd < 0) return;
  std::optional<KError> failure;
  try {
    flush();
  } catch (const KError& e) {
    failure = e;
  }
  // close() is not retried on EINTR on Linux: the descriptor is gone either way.
  if (::close(fd) != 0 && !failure) failure = os_failure(name, "cannot close " + path, errno, path);
  fd = -1;
  if (failure) throw *failure;
}

Files::Files() = default;

Files::~Files() {
  for (auto& [number, channel] : channels_) {
    try {
      channel->close_fd();
    } catch (const KError&) {
      // Nothing can report it any more.
    }
  }
}

Files::Channel& Files::get(int channel) {
  auto it = channels_.find(channel);
  if (it == channels_.end())
    fail({}, err::kBadFileNumber, "channel " + std::to_string(channel) + " is not open");
  return *it->second;
}

void Files::open(int channel, const std::string& name, Mode mode) {
  const std::string number = std::to_string(channel);
  if (channel < 1 || channel > kMaxChannel) fail({}, err::kBadFileNumber, "there is no channel " + number);
  if (channels_.count(channel) != 0)
    fail(name, err::kFileAlreadyOpen, "cannot open " + full_name(name),
         "channel " + number + " is open for " + channels_[channel]->path);
  if (name.empty()) fail(name, err::kBadFileName, "cannot open a file", "its name is empty");

  const std::string path = resolve(name);
  auto c = std::make_unique<Channel>();
  c->mode = mode;
  c->number = channel;
  c->name = name;
  c->path = full_name(path);
  const std::string what =
      "cannot open " + c->path + (mode == Mode::Output || mode == Mode::Append ? " for writing" : "");
  int flags = O_CLOEXEC | O_NOCTTY;
  switch (mode) {
    case Mode::Input:
    case Mode::BinaryRead:
      // Without O_NONBLOCK a named pipe holds the open until a writer comes.
      flags |= O_RDONLY | O_NONBLOCK;
      break;
    case Mode::Output:
      flags |= O_WRONLY | O_CREAT | O_TRUNC;
      c->writable = true;
      break;
    case Mode::Append:
      flags |= O_WRONLY | O_CREAT;
      c->writable = true;
      break;
    case Mode::Binary:
      flags |= O_RDWR | O_CREAT;
      c->writable = true;
      break;
  }

  int fd;
  do {
    fd = ::open(path.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0 && mode == Mode::Binary &&
      (errno == EACCES || errno == EPERM || errno == EROFS || errno == ETXTBSY)) {
    const int refused = errno;
    do {
      fd = ::open(path.c_str(), O_CLOEXEC | O_NOCTTY | O_RDONLY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) fail_errno(name, what, errno == ENOENT ? refused : errno, c->path);
    c->writable = false;
    c->refused = refused;
  }
  if (fd < 0) {
    const int e = errno;
    // A file to be created whose directory is missing: the path is wrong.
    if (e == ENOENT && (flags & O_CREAT) != 0) fail_errno(name, what, e, c->path, err::kPathNotFound);
    fail_errno(name, what, e, c->path);
  }

  struct stat st;
  int bad = ::fstat(fd, &st) != 0 ? errno : 0;
  if (bad == 0 && S_ISDIR(st.st_mode)) bad = EISDIR;
  if (bad != 0) {
    ::close(fd);
    fail_errno(name, what, bad, c->path);
  }
  c->fd = fd;
  c->fault = &fault_;
  if (mode == Mode::Append) c->pos = S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : 0;
  channels_[channel] = std::move(c);
}

void Files::close(int channel) {
  auto it = channels_.find(channel);
  if (it == channels_.end()) return;
  std::unique_ptr<Channel> c = std::move(it->second);
  channels_.erase(it);
  c->close_fd();
}

void Files::close_all() {
  std::map<int, std::unique_ptr<Channel>> all;
  all.swap(channels_);
  std::optional<KError> first;
  for (auto& [number, c] : all) {
    try {
      c->close_fd();
    } catch (const KError& e) {
      if (!first) first = e;
    }
  }
  if (first) throw *first;
}

bool Files::is_open(int channel) const {
  return channels_.count(channel) != 0;
}

std::string Files::read_line(int channel) {
  Channel& c = get(channel);
  c.start_text_input();
  if (c.ended) c.past_end();
  int b = c.peek();
  if (b < 0) c.past_end();
  if (b == kCtrlZ) {
    c.ended = true;
    ++c.pos;
    c.past_end();
  }
  std::string line;
  while ((b = c.get()) >= 0) {
    if (b == kCtrlZ) {
      c.ended = true;
      break;
    }
    if (b == '\r') {
      if (c.peek() == '\n') ++c.pos;
      break;
    }
    if (b == '\n') break;
    line.push_back(static_cast<char>(b));
  }
  return line;
}

std::string Files::read_item(int channel) {
  Channel& c = get(channel);
  c.start_text_input();
  if (c.ended) c.past_end();
  int b;
  while ((b = c.peek()) == ' ' || b == '\t') ++c.pos;
  if (b < 0) c.past_end();
  if (b == kCtrlZ) {
    c.ended = true;
    ++c.pos;
    c.past_end();
  }

  // Consumes the item's terminator: a comma, LF, or CR with an LF after it.
  // Returns false when the item ended with the file instead.
  auto at_terminator = [&](int byte) {
    if (byte == ',' || byte == '\n') return true;
    if (byte == '\r') {
      if (c.peek() == '\n') ++c.pos;
      return true;
    }
    return false;
  };

  std::string item;
  if (b == '"') {
    ++c.pos;
    while ((b = c.get()) >= 0 && b != '"') {
      if (b == kCtrlZ) {
        c.ended = true;
        return item;
      }
      if (b != '\t' && b != '\n') item.push_back(static_cast<char>(b));
    }
    if (b < 0) return item;
    // Whatever follows the closing quote up to the end of the item is dropped.
    while ((b = c.get()) >= 0) {
      if (b == kCtrlZ) {
        c.ended = true;
        break;
      }
      if (at_terminator(b)) break;
    }
    return item;
  }

  while ((b = c.get()) >= 0) {
    if (b == kCtrlZ) {
      c.ended = true;
      break;
    }
    if (at_terminator(b)) break;
    if (b != '\t') item.push_back(static_cast<char>(b));
  }
  return item;
}

bool Files::eof(int channel) {
  Channel& c = get(channel);
  if (c.binary()) return c.short_read;
  c.start_text_input();
  if (c.ended) return true;
  const int b = c.peek();
  return b < 0 || b == kCtrlZ;
}

void Files::write(int channel, std::string_view text) {
  Channel& c = get(channel);
  if (!c.writable) {
    if (c.mode == Mode::Binary)
      fail_errno(c.name, "cannot write " + c.path, c.refused, c.path, err::kPermissionDenied);
    fail(c.name, err::kBadFileMode, "cannot write " + c.path, "it is open for reading only");
  }
  c.rbuf.clear();
  if (!c.wbuf.empty() && c.wbuf_off + static_cast<int64_t>(c.wbuf.size()) != c.pos) c.flush();
  if (c.wbuf.empty()) c.wbuf_off = c.pos;
  c.wbuf.append(text);
  c.pos += static_cast<int64_t>(text.size());
  if (c.wbuf.size() >= kWriteLimit) c.flush();
}

void Files::write_line(int channel, std::string_view text) {
  write(channel, text);
  write(channel, "\r\n");
}

int64_t Files::length(int channel) {
  Channel& c = get(channel);
  struct stat st;
  if (::fstat(c.fd, &st) != 0) fail_errno(c.name, "cannot tell the length of " + c.path, errno, c.path);
  return std::max<int64_t>(static_cast<int64_t>(st.st_size),
                           c.wbuf.empty() ? 0 : c.wbuf_off + static_cast<int64_t>(c.wbuf.size()));
}

void Files::seek(int channel, int64_t position) {
  Channel& c = get(channel);
  if (position < 1)
    fail(c.name, err::kIllegalFunctionCall,
         "cannot go to position " + std::to_string(position) + " of " + c.path, "positions count from 1");
  c.pos = position - 1;
  c.short_read = false;
  c.ended = false;
}

int64_t Files::position(int channel) {
  return get(channel).pos + 1;
}

std::string Files::read_bytes(int channel, size_t n) {
  Channel& c = get(channel);
  if (!c.binary())
    fail(c.name, err::kBadFileMode, "cannot read bytes from " + c.path, "it is not open for binary access");
  std::string out;
  while (out.size() < n) {
    if (c.peek() < 0) break;
    const size_t at = static_cast<size_t>(c.pos - c.rbuf_off);
    const size_t take = std::min(n - out.size(), c.rbuf.size() - at);
    out.append(c.rbuf, at, take);
    c.pos += static_cast<int64_t>(take);
  }
  c.short_read = out.size() < n;
  return out;
}

void Files::flush_all() {
  std::optional<KError> first;
  for (auto& [number, c] : channels_) {
    try {
      c->flush();
    } catch (const KError& e) {
      if (!first) first = e;
    }
  }
  if (first) throw *first;
}

void Files::sync(int channel) {
  Channel& c = get(channel);
  c.flush();
  if (!c.writable) return;
  const std::string what = "cannot write " + c.path;
  if (*c.fault && (*c.fault)->sync_errno != 0) fail_errno(c.name, what, (*c.fault)->sync_errno, c.path);
  int r;
  do {
    r = ::fsync(c.fd);
  } while (r != 0 && errno == EINTR);
  // EINVAL and EROFS: a special file that cannot be synced, which keeps nothing anyway.
  if (r != 0 && errno != EINVAL && errno != EROFS) fail_errno(c.name, what, errno, c.path);
}

void Files::remove(const std::string& name) {
  if (name.empty()) fail(name, err::kBadFileName, "cannot delete a file", "its name is empty");
  const std::string path = resolve(name);
  const std::string full = full_name(path);
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) fail_errno(name, "cannot delete " + full, errno, full);
  if (S_ISDIR(st.st_mode)) fail_errno(name, "cannot delete " + full, EISDIR, full);
  if (::unlink(path.c_str()) != 0) fail_errno(name, "cannot delete " + full, errno, full);
}

void Files::rename(const std::string& from, const std::string& to) {
  if (from.empty()) fail(from, err::kBadFileName, "cannot rename a file", "its name is empty");
  if (to.empty()) fail(to, err::kBadFileName, "cannot rename " + full_name(from), "the new name is empty");
  const std::string source = resolve(from);
  const std::string source_full = full_name(source);
  const std::string target_full = full_name(to);
  const std::string what = "cannot rename " + source_full + " to " + target_full;
  struct stat src;
  if (::lstat(source.c_str(), &src) != 0) fail_errno(from, what, errno, source_full);

  // A name that differs only in case is the same name to the user; the
  // source itself may be among them (a rename that only changes the case).
  const Split target = split_name(to);
  for (const std::string& twin : case_twins(target.dir, target.base)) {
    struct stat st;
    if (::lstat((target.prefix + twin).c_str(), &st) != 0) continue;
    if (st.st_dev == src.st_dev && st.st_ino == src.st_ino && twin != target.base) continue;
    fail(to, err::kFileAlreadyExists, what,
         twin == target.base ? "that name is taken" : twin + " is there already");
  }

  if (::syscall(SYS_renameat2, AT_FDCWD, source.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
  int e = errno;
  if (e == EINVAL || e == ENOSYS) {
    // The filesystem cannot rename without replacing; a hard link fails on
    // an existing name just the same.
    e = files_internal::rename_by_link(source, to);
    if (e == 0) return;
    if (e == EPERM || e == EOPNOTSUPP || e == EMLINK) {
      // No hard links either (FAT, some network shares): check, then rename.
      if (exists(to)) fail(to, err::kFileAlreadyExists, what, "that name is taken");
      if (::rename(source.c_str(), to.c_str()) == 0) return;
      e = errno;
    }
  }
  if (e == EXDEV) {
    // Another file system: the file is copied there.
    e = files_internal::move_by_copy(source, to);
    if (e == 0) return;
    if (e == EEXIST) fail(to, err::kFileAlreadyExists, what, "that name is taken");
    // What went wrong there was the other disk's (full, read only, ...).
    if (e != ENOENT) fail_errno(to, what, e, target_full);
  }
  // The new name's directory is missing.
  if (e == ENOENT && exists(source)) fail_errno(to, what, e, target_full, err::kPathNotFound);
  fail_errno(e == EEXIST ? to : from, what, e, e == EEXIST ? target_full : source_full);
}

std::string Files::rename_to_free_name(const std::string& from, const std::string& wanted, int first) {
  constexpr int kMostTries = 1000;
  const size_t slash = wanted.rfind('/');
  const size_t dot = wanted.rfind('.');
  // The number goes before the extension, unless the dot starts the name.
  const size_t at = dot == std::string::npos || (slash != std::string::npos && dot <= slash + 1) || dot == 0
                        ? wanted.size()
                        : dot;
  for (int n = first;; ++n) {
    const std::string name =
        n == 0 ? wanted : wanted.substr(0, at) + "-" + std::to_string(n) + wanted.substr(at);
    try {
      rename(from, name);
      return name;
    } catch (const KError& e) {
      if (e.code != err::kFileAlreadyExists || n + 1 >= first + kMostTries) throw;
    }
  }
}

std::optional<int64_t> Files::size_of(const std::string& name) {
  if (name.empty()) return std::nullopt;
  struct stat st;
  if (::stat(resolve(name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<int64_t>(st.st_size);
}

std::vector<std::string> Files::list(const std::string& pattern) {
  const std::string pat = pattern.empty() ? std::string("*.*") : pattern;
  DIR* d = ::opendir(".");
  if (d == nullptr) fail_errno({}, "cannot list the current folder", errno, ".");
  std::vector<std::string> out;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    if (!dos_match(pat, name)) continue;
    struct stat st;
    if (::fstatat(::dirfd(d), e->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
    out.push_back(name);
  }
  ::closedir(d);
  std::sort(out.begin(), out.end(), iless);
  return out;
}

std::string Files::current_directory() {
  std::string buf(256, '\0');
  for (;;) {
    if (::getcwd(buf.data(), buf.size()) != nullptr) {
      buf.resize(std::strlen(buf.c_str()));
      return buf;
    }
    if (errno != ERANGE) fail_errno({}, "cannot tell the current folder", errno, ".");
    buf.resize(buf.size() * 2);
  }
}

void Files::change_directory(const std::string& dir) {
  if (dir.empty()) fail(dir, err::kBadFileName, "cannot change the folder", "the name is empty");
  const std::string path = resolve(dir);
  if (::chdir(path.c_str()) != 0) {
    const int e = errno;
    const std::string full = full_name(path);
    fail_errno(dir, "cannot change to the folder " + full, e, full + "/",
               e == ENOENT || e == ENOTDIR ? err::kPathNotFound : code_from_errno(e));
  }
}

std::string Files::resolve(const std::string& name) {
  if (name.empty() || exists(name)) return name;
  if (errno != ENOENT) return name;  // for instance a part of the path is no directory
  const Split s = split_name(name);
  const std::vector<std::string> twins = case_twins(s.dir, s.base);
  if (twins.empty()) return name;
  return s.prefix + twins.front();
}

std::string Files::not_a_file(const std::string& name) {
  struct stat st {};
  if (name.empty() || ::stat(resolve(name).c_str(), &st) != 0 || S_ISREG(st.st_mode)) return {};
  if (S_ISDIR(st.st_mode)) return "a folder";
  if (S_ISFIFO(st.st_mode)) return "a named pipe";
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "a device";
  if (S_ISSOCK(st.st_mode)) return "a socket";
  return "no regular file";
}

}  // namespace kestav
