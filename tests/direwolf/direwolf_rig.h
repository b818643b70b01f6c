// SPDX-License-Identifier: GPL-3.0-or-later
// The two Dire Wolf instances of a test program (the kit's direwolf-pair),
// started on first use and kept for every test of the program: instance A
// for the program under test, instance B for the far station.
//
//   DirewolfRig   runs direwolf-pair in a folder of its own and reads the
//                 AGW port and process id of each instance from its output.
//   Rig::get()    the program's rig, started when a test first asks;
//                 Rig::restart() gives a fresh one (after a test stopped an
//                 instance). A gtest Environment stops it at the end.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

#include "kit/process.h"
#include "kit/temp_dir.h"

namespace kestav::dwtest {

class DirewolfRig {
 public:
  struct Instance {
    int port = 0;
    pid_t pid = -1;
  };

  explicit DirewolfRig(const std::string& binary) : dir_("kestav-direwolf-") {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    const int err = ::open(dir_.file("pair.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    proc_.emplace(std::vector<std::string>{binary, "--dir", dir_.path().string()},
                  kit::Process::Io{.out = out[1], .err = err, .null_input = true});
    ::close(out[1]);
    ::close(err);
    // Two lines, "A port pid" and "B port pid", once both listen. Dire Wolf
    // starts in well under a second; the patience is for a loaded machine.
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::count(text.begin(), text.end(), '\n') < 2 && std::chrono::steady_clock::now() < deadline) {
      pollfd p{out[0], POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[256];
      const ssize_t n = ::read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      text.append(buf, static_cast<size_t>(n));
    }
    ::close(out[0]);
    std::istringstream lines(text);
    char name;
    Instance in;
    while (lines >> name >> in.port >> in.pid) (name == 'A' ? a_ : b_) = in;
    if (a_.port == 0 || b_.port == 0) {
      dir_.keep();
      throw std::runtime_error("direwolf-pair did not start (" + dir_.path().string() +
                               "): " + read("pair.err"));
    }
  }
  ~DirewolfRig() { stop(); }
  DirewolfRig(const DirewolfRig&) = delete;
  DirewolfRig& operator=(const DirewolfRig&) = delete;

  const Instance& a() const { return a_; }
  const Instance& b() const { return b_; }
  const std::filesystem::path& dir() const { return dir_.path(); }
  // Each instance's output (a.log, b.log): what it heard and sent.
  std::string log(char which) const { return read(which == 'A' ? "a.log" : "b.log"); }
  // Keeps the folder for a look after a failure.
  void keep() { dir_.keep(); }

  void stop() {
    if (proc_) proc_->stop();
  }

 private:
  std::string read(const std::string& name) const {
    std::ifstream f(dir_.file(name));
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }

  kit::TempDir dir_;
  std::optional<kit::Process> proc_;
  Instance a_, b_;
};

class Rig {
 public:
  static DirewolfRig& get() {
    if (!slot()) slot() = std::make_unique<DirewolfRig>(DIREWOLF_PAIR_BIN);
    return *slot();
  }
  static void restart() {
    slot().reset();
    get();
  }
  static void stop() { slot().reset(); }

 private:
  static std::unique_ptr<DirewolfRig>& slot() {
    static std::unique_ptr<DirewolfRig> rig;
    return rig;
  }
};

}  // namespace kestav::dwtest
