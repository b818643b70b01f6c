// SPDX-License-Identifier: GPL-3.0-or-later
// Scratch folders for the tests and the benchmarks.
//
//   TempDir     a fresh folder under the system's temporary directory (or
//               another folder), made with mkdtemp and removed with
//               everything in it at the end (unless kept for a look after
//               a failure).
//   CurrentDir  makes a folder the current one for its lifetime.
//   other_file_system()  a place for a TempDir on another file system.
//
// Header-only, and standing on nothing but the standard library and POSIX,
// so that every test program and benchmark can use it.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kestav::kit {

class TempDir {
 public:
  // The folder's name is the prefix and six random characters.
  explicit TempDir(std::string_view prefix = "kestav-",
                   const std::filesystem::path& base = std::filesystem::temp_directory_path()) {
    std::string tmpl = (base / prefix).string() + "XXXXXX";
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp " + tmpl + ": " + std::strerror(errno));
    path_ = tmpl;
  }
  ~TempDir() {
    if (keep_) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // A file's path in the folder, as a string for the C calls.
  std::string file(const std::string& name) const { return (path_ / name).string(); }

  void write(const std::string& name, std::string_view bytes) const {
    std::ofstream out(path_ / name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + file(name));
  }
  std::string read(const std::string& name) const {
    std::ifstream in(path_ / name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  bool exists(const std::string& name) const { return std::filesystem::exists(path_ / name); }

  // Leaves the folder in place at the end.
  void keep() { keep_ = true; }

 private:
  std::filesystem::path path_;
  bool keep_ = false;
};

// Where scratch folders on another file system than the system's temporary
// directory can go (/dev/shm, a tmpfs), when there is a writable one.
inline std::optional<std::filesystem::path> other_file_system() {
  const std::filesystem::path shm = "/dev/shm";
  struct stat here, there;
  if (::stat(std::filesystem::temp_directory_path().c_str(), &here) != 0 || ::stat(shm.c_str(), &there) != 0)
    return std::nullopt;
  if (here.st_dev == there.st_dev || ::access(shm.c_str(), W_OK) != 0) return std::nullopt;
  return shm;
}

class CurrentDir {
 public:
  explicit CurrentDir(const std::filesystem::path& dir) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~CurrentDir() {
    std::error_code ec;
    std::filesystem::current_path(old_, ec);
  }
  CurrentDir(const CurrentDir&) = delete;
  CurrentDir& operator=(const CurrentDir&) = delete;

 private:
  std::filesystem::path old_;
};

}  // namespace kestav::kit
