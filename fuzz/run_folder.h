// SPDX-License-Identifier: GPL-3.0-or-later
// A private folder that a program-level fuzz target runs in: made once per
// process, made the current directory, and emptied before every input so
// that no file of one run can change the next. Removed at exit.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace kestav::fuzz {

class RunFolder {
 public:
  static RunFolder& get() {
    static RunFolder f;
    return f;
  }
  // Empties the folder (and makes it the current directory again).
  void reset() {
    std::filesystem::current_path(path_);
    for (const auto& e : std::filesystem::directory_iterator(path_)) std::filesystem::remove_all(e.path());
  }
  void write(const std::string& name, const std::string& bytes) const {
    std::ofstream(path_ / name, std::ios::binary) << bytes;
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  RunFolder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kestav-fuzz-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    path_ = tmpl;
    std::filesystem::current_path(path_);
  }
  ~RunFolder() {
    std::error_code ec;
    std::filesystem::current_path(std::filesystem::temp_directory_path(), ec);
    std::filesystem::remove_all(path_, ec);
  }
  std::filesystem::path path_;
};

}  // namespace kestav::fuzz
