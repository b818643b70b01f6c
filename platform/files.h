// SPDX-License-Identifier: GPL-3.0-or-later
// Disk files addressed by channel numbers.
//
// Channel 1 is the serial channel (platform/serial_channel.h); this class holds
// the disk channels. Names are used as given (a path relative to the
// current directory or absolute). Names do not care about letter case: an
// existing file that is not there as written is looked for in its directory
// under a name that differs only in case.
//
// Text input follows the rules of the configuration reader: a line ends at
// CR (a following LF belongs to the line end) or at an LF alone, so files
// written with CR LF, LF or CR read alike; CTRL-Z (26) ends the file, and a
// UTF-8 byte-order mark at its start is skipped.
// Positions for binary access count from 1. Text output writes CR LF line
// ends. Every failure throws KError with the program's code and the name of
// the file it failed on (KError::file), as the caller gave it.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestav {

class Files {
 public:
  enum class Mode {
    Input,       // must exist (53)
    Output,      // created or emptied
    Append,      // created if missing
    BinaryRead,  // must exist (53); nothing is created
    Binary,      // read and write, else read only; a missing file is created empty
  };

  Files();
  ~Files();
  Files(const Files&) = delete;
  Files& operator=(const Files&) = delete;

  // 55 when the channel is in use, 53 missing, 64 bad name, 70/76/... others.
  void open(int channel, const std::string& name, Mode mode);
  void close(int channel);  // closing a channel that is not open does nothing
  void close_all();
  bool is_open(int channel) const;

  // Errors 52 (channel not open), 62 (input past end), 54 (not an Input
  // channel). A quoted item ends at its closing quote; the rest up to the
  // next comma or line end is dropped.
  std::string read_line(int channel);
  std::string read_item(int channel);
  // Input: nothing left, or a CTRL-Z next. Binary: the last read_bytes
  // returned fewer bytes than asked.
  bool eof(int channel);

  void write(int channel, std::string_view text);
  void write_line(int channel, std::string_view text);  // text, CR LF

  int64_t length(int channel);
  void seek(int channel, int64_t position);       // 1-based
  int64_t position(int channel);                  // 1-based position of the next byte
  std::string read_bytes(int channel, size_t n);  // fewer at the end, no error
  // Buffered output reaches the disk.
  void flush_all();
  // The channel's buffered output is written and the kernel has put the
  // file on its disk (fsync), so a full disk or a device error that the
  // writes themselves did not show is found here (61, 57, ...). A file on a
  // device that keeps nothing (a terminal, /dev/null) has nothing to sync.
  void sync(int channel);

  // A disk that fills up or cannot keep what it took, for tests. While set,
  // the channels of this object write at most room more bytes in all: the
  // write that would pass it writes what fits and fails with write_errno, as
  // a full disk does. A sync_errno other than 0 makes every sync fail with
  // it after the writes went through (a disk that took the data into memory
  // and could not write it back).
  struct DiskFault {
    int64_t room = INT64_MAX;
    int write_errno = ENOSPC;
    int sync_errno = 0;
  };
  void set_disk_fault(std::optional<DiskFault> fault) { fault_ = fault; }

  // 53 when missing.
  static void remove(const std::string& name);
  // 58 when the new name exists (checked and renamed in one atomic step),
  // 53 when the old one is missing, 64 for an empty name. A name that
  // differs only in case counts as taken, unless it is the file itself. A
  // new name on another file system gets a copy, and the old one is removed
  // once the copy is on its disk.
  static void rename(const std::string& from, const std::string& to);
  // The same rename to the first free name of wanted, "NAME-1.EXT",
  // "NAME-2.EXT", ... (the number before the last extension): a taken name
  // is skipped, never replaced. From number 1 on, wanted itself is not
  // tried. Returns the name the file took.
  static std::string rename_to_free_name(const std::string& from, const std::string& wanted, int first = 0);
  // The size of the regular file of that name (in any letter case); nothing
  // when there is none.
  static std::optional<int64_t> size_of(const std::string& name);
  // Names of the files in the current directory matching a DOS pattern
  // ("*.*" default), without regard to case, sorted.
  static std::vector<std::string> list(const std::string& pattern = "*.*");
  static std::string current_directory();
  static void change_directory(const std::string& dir);
  // The name as found on disk, after the letter-case fallback (or as given).
  static std::string resolve(const std::string& name);
  // What the name is, in words ("a folder", "a named pipe", "a device", "a
  // socket"), when it is there and is not a regular file; empty for a
  // regular file and for a name that is not there.
  static std::string not_a_file(const std::string& name);

 private:
  struct Channel;
  Channel& get(int channel);
  std::map<int, std::unique_ptr<Channel>> channels_;
  std::optional<DiskFault> fault_;
};

namespace files_internal {
// The rename used where the filesystem refuses RENAME_NOREPLACE: link the
// new name, then unlink the old one. Returns 0 or the errno of the failure
// (EEXIST when the new name is taken); on failure the old name stays.
int rename_by_link(const std::string& from, const std::string& to);
// The rename across file systems, where the file cannot just take its new
// name: it is copied to the new name (created, so never replacing a file),
// synced to its disk, and then the old name is removed. Returns 0 or the
// errno of the failure (EEXIST when the new name is taken, ENOSPC when the
// other disk is full); on failure the new name is gone and the old one
// stays.
int move_by_copy(const std::string& from, const std::string& to);
}  // namespace files_internal

}  // namespace kestav
