// SPDX-License-Identifier: GPL-3.0-or-later
// Failures of platform operations, with their words.
//
// Every failing operation throws a KError carrying the numeric code the rest
// of the program knows; the error handler (core/error_handler) receives it
// together with the line label that was current when the step failed. The
// screen shows only the code and the label. Beside the code a KError keeps
// what the user needs to put the fault right: what failed (the file with its
// folder, the port with the device behind it), the system's reason (the text
// of the errno the failing call returned, or the platform's own words where
// no call failed) and the usual fix where there is one. error_line() makes
// the one line the user's terminal gets for it when the program has ended.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace kestav {

namespace err {
inline constexpr int kIllegalFunctionCall = 5;
inline constexpr int kCannotStart = 7;     // no process could be created
inline constexpr int kDeviceTimeout = 24;  // a watched modem line stayed low
inline constexpr int kBadFileNumber = 52;  // operation on a channel that is not open
inline constexpr int kFileNotFound = 53;
inline constexpr int kBadFileMode = 54;  // an operation the channel's open mode does not allow
inline constexpr int kFileAlreadyOpen = 55;
inline constexpr int kDeviceIoError = 57;
inline constexpr int kFileAlreadyExists = 58;
inline constexpr int kDiskFull = 61;
inline constexpr int kInputPastEnd = 62;
inline constexpr int kBadFileName = 64;
inline constexpr int kDeviceUnavailable = 68;
inline constexpr int kPermissionDenied = 70;
inline constexpr int kPathNotFound = 76;
}  // namespace err

struct KError : std::runtime_error {
  // text says what failed and why, in one piece (it becomes `failed`).
  explicit KError(int c, const std::string& text = {});
  KError(int c, std::string what_failed, std::string why, std::string how_to_fix = {});

  int code;
  std::string failed;  // "cannot open /home/u/KESTAV.INI"; empty: only the code is known
  std::string reason;  // "No such file or directory"
  std::string fix;     // "kestav reads KESTAV.INI from ..."
  // The file the failing operation was given, by the name the program gave
  // it ("NOTE.TXT"); empty when it worked on no file.
  std::string file;
};

// A KError for a system call that failed with errno e: the reason is e's
// text; the code is code_from_errno(e) unless one is given.
KError os_error(std::string what_failed, int e, std::string how_to_fix = {});
KError os_error(int code, std::string what_failed, int e, std::string how_to_fix = {});

// Maps an errno value from a file or device call onto the program's codes.
int code_from_errno(int e);

// What a code means here, in a few words ("file not found").
std::string code_meaning(int code);

// "cannot open /x/KESTAV.INI: No such file or directory. kestav reads ...":
// what failed, the reason and the fix, each sentence ended by a full stop.
// Only the code known: its meaning.
std::string error_words(const KError& e);

// "kestav: error 53 at line 10: " and the words.
std::string error_line(const KError& e, int label);

// The errors reported during a run, as the lines the user's terminal gets
// when the program has ended. The same error again directly after itself (a
// restart that fails the same way each time) is kept once, with a count:
// "kestav: error 52 at line 100 (3 times): ...".
class ErrorLog {
 public:
  void add(const KError& e, int label);
  std::vector<std::string> lines() const;
  bool empty() const { return entries_.empty(); }
  bool reported(int code) const;  // an error of this code was added

 private:
  struct Entry {
    int code;
    int label;
    std::string words;
    int times;
  };
  std::vector<Entry> entries_;
};

}  // namespace kestav
