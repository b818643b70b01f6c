// SPDX-License-Identifier: GPL-3.0-or-later
// The tncsim program as the TNC of an end-to-end test: started with a byte
// log, its pty slave named for the program under test (KESTAV_COM1), ended
// with the test. The log is read back by direction as raw bytes.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/process.h"

namespace kestav::e2e {

class TncSim {
 public:
  // Starts TNCSIM_BIN with --log `log`, the given options and
  // --exit-with-pid of this process; waits for it to name its pty (with
  // --agw: to say that Dire Wolf has registered its call), the line that
  // device() then gives.
  TncSim(std::string log, std::vector<std::string> args);
  // Ends it as the kit ends a process: SIGTERM, then SIGKILL if it lingers.
  ~TncSim() = default;
  TncSim(const TncSim&) = delete;
  TncSim& operator=(const TncSim&) = delete;

  const std::string& device() const { return device_; }
  pid_t pid() const { return proc_->pid(); }

  std::string log_text() const;
  // Every byte logged in one direction, in order, unescaped: "K>T" from the
  // program to the TNC, "T>K" back, "T>S" over the radio to the station,
  // "S>T" from it.
  std::string stream(std::string_view direction) const;
  // The notes ("--" lines) of the log, one per line.
  std::string notes() const;

  // Turns a log line's escaped bytes ("ab<0D>") back into bytes.
  static std::string unescape(std::string_view text);

 private:
  std::string log_;
  std::string device_;
  std::optional<kit::Process> proc_;
};

}  // namespace kestav::e2e
