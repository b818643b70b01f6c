// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/kerror.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kestav {
namespace {

// A piece of text as a sentence: ends with a full stop unless it ends with
// another mark already.
void append_sentence(std::string& out, const std::string& s) {
  out += s;
  // The empty check must come before back(), which is undefined on an empty string; an empty piece
  // adds nothing, not even a full stop.
  if (!s.empty() && s.back() != '.' && s.back() != '!' && s.back() != '?') out += '.';
}

// The code's meaning is used only when both failed and reason are empty. With "cannot open A.TXT"
// and "No such file or directory" the result is "cannot open A.TXT: No such file or directory.";
// with neither and code 53 it is "file not found.". A fix follows after a space in either case.
std::string words(int code, const std::string& failed, const std::string& reason, const std::string& fix) {
  std::string out;
  if (failed.empty() && reason.empty()) {
    append_sentence(out, code_meaning(code));
  } else if (reason.empty()) {
    append_sentence(out, failed);
  } else {
    append_sentence(out, failed.empty() ? reason : failed + ": " + reason);
  }
  if (!fix.empty()) {
    out += ' ';
    append_sentence(out, fix);
  }
  return out;
}

// Shared by error_line and ErrorLog::lines so both print the same form; the count appears from 2
// on.
std::string line(int code, int label, int times, const std::string& words) {
  std::string out = "kestav: error " + std::to_string(code) + " at line " + std::to_string(label);
  if (times > 1) out += " (" + std::to_string(times) + " times)";
  return out + ": " + words;
}

}  // namespace

// Without text, what() is "error 53" for code 53 while failed stays empty, which is how
// error_words knows to use the code's meaning instead.
KError::KError(int c, const std::string& text)
    : std::runtime_error(text.empty() ? "error " + std::to_string(c) : text), code(c), failed(text) {}

// The base class is initialised before the members, so words() reads the three strings while they
// are still whole; only then are they moved into the fields.
KError::KError(int c, std::string what_failed, std::string why, std::string how_to_fix)
    : std::runtime_error(words(c, what_failed, why, how_to_fix)),
      code(c),
      failed(std::move(what_failed)),
      reason(std::move(why)),
      fix(std::move(how_to_fix)) {}

KError os_error(std::string what_failed, int e, std::string how_to_fix) {
  return os_error(code_from_errno(e), std::move(what_failed), e, std::move(how_to_fix));
}

KError os_error(int code, std::string what_failed, int e, std::string how_to_fix) {
  // strerror may reuse its buffer on a later call; the std::string parameter copies the text at
  // once.
  return KError(code, std::move(what_failed), std::strerror(e), std::move(how_to_fix));
}

int code_from_errno(int e) {
  switch (e) {
    case ENOENT:
      return err::kFileNotFound;
    case EEXIST:
      return err::kFileAlreadyExists;
    case ENOSPC:
    case EDQUOT:
      return err::kDiskFull;
    case EACCES:
    case EPERM:
    case EROFS:
      return err::kPermissionDenied;
    case ENOTDIR:
      return err::kPathNotFound;
    case ENAMETOOLONG:
    case EINVAL:
    case EISDIR:
      return err::kBadFileName;
    case EBUSY:
      return err::kFileAlreadyOpen;
    case ENXIO:
    case ENODEV:
      return err::kDeviceUnavailable;
    default:
      // Any errno not listed, EIO and 0 among them, becomes 57.
      return err::kDeviceIoError;
  }
}

std::string code_meaning(int code) {
  switch (code) {
    case err::kIllegalFunctionCall:
      return "illegal function call";
    case err::kCannotStart:
      return "no process could be started";
    case err::kDeviceTimeout:
      return "device timeout";
    case err::kBadFileNumber:
      return "bad file number (a channel that is not open)";
    case err::kFileNotFound:
      return "file not found";
    case err::kBadFileMode:
      return "bad file mode";
    case err::kFileAlreadyOpen:
      return "file already open";
    case err::kDeviceIoError:
      return "device I/O error";
    case err::kFileAlreadyExists:
      return "file already exists";
    case err::kDiskFull:
      return "disk full";
    case err::kInputPastEnd:
      return "input past end";
    case err::kBadFileName:
      return "bad file name";
    case err::kDeviceUnavailable:
      return "device unavailable";
    case err::kPermissionDenied:
      return "permission denied";
    case err::kPathNotFound:
      return "path not found";
    default:
      // An unknown code still gives text, so words() never ends up empty.
      return "error " + std::to_string(code);
  }
}

std::string error_words(const KError& e) {
  // Built from the fields, not from what(), so a change made to them after construction shows
  // here.
  return words(e.code, e.failed, e.reason, e.fix);
}

std::string error_line(const KError& e, int label) {
  return line(e.code, label, 1, error_words(e));
}

void ErrorLog::add(const KError& e, int label) {
  std::string words = error_words(e);
  if (!entries_.empty()) {
    Entry& last = entries_.back();
    // Only the newest entry is compared: A, A, B, A is kept as A (2 times), B, A. Comparing the
    // words keeps failures with the same code and label but different texts apart.
    if (last.code == e.code && last.label == label && last.words == words) {
      ++last.times;
      return;
    }
  }
  entries_.push_back({e.code, label, std::move(words), 1});
}

bool ErrorLog::reported(int code) const {
  return std::any_of(entries_.begin(), entries_.end(), [code](const Entry& en) { return en.code == code; });
}

std::vector<std::string> ErrorLog::lines() const {
  std::vector<std::string> out;
  for (const Entry& en : entries_) out.push_back(line(en.code, en.label, en.times, en.words));
  return out;
}

}  // namespace kestav
