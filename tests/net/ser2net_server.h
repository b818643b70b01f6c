// SPDX-License-Identifier: GPL-3.0-or-later
// The real ser2net as the network serial server of a test or a benchmark,
// header-only so that both can use it.
//
// Ser2net writes a configuration of one connection, the accepter on
// 127.0.0.1 with port 0 (the kernel picks a free one, so tests running at
// the same time never collide; or the port of a server started again) and the connector the given device, and
// starts ser2net in the foreground on it. The port it listens on is read
// from /proc: the listening socket among the process's descriptors. The
// configuration is the one README.md shows, with the address, the port and
// the device filled in.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "kit/process.h"

namespace kestav::testing {

enum class Accepter { Raw, Rfc2217 };

class Ser2net {
 public:
  static std::string config(Accepter a, const std::string& address, const std::string& device) {
    return "%YAML 1.1\n---\nconnection: &tnc\n  accepter: " +
           std::string(a == Accepter::Rfc2217 ? "telnet(rfc2217)," : "") + "tcp," + address +
           "\n  connector: serialdev," + device + ",9600n81,local\n";
  }

  // Starts `binary` with a configuration for `device` written into `dir`,
  // which also gets its log; waits until it listens (on `port`, or with 0
  // on a free one).
  Ser2net(const std::string& binary, Accepter a, const std::string& device, const std::filesystem::path& dir,
          uint16_t port = 0)
      : accepter_(a), log_(dir / "ser2net.log") {
    if (::access(binary.c_str(), X_OK) != 0)
      throw std::runtime_error(binary + " is missing: scripts/deps installs ser2net");
    const std::filesystem::path conf = dir / "ser2net.yaml";
    std::ofstream(conf) << config(a, "127.0.0.1," + std::to_string(port), device);
    const int log = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // -n: stay in the foreground, -u: no UUCP lock files.
    try {
      proc_.emplace(std::vector<std::string>{binary, "-n", "-u", "-c", conf.string()},
                    kit::Process::Io{.out = log, .err = log, .null_input = true});
    } catch (...) {
      ::close(log);
      throw;
    }
    ::close(log);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (port_ == 0 && std::chrono::steady_clock::now() < deadline) {
      if (!proc_->running()) throw std::runtime_error("ser2net ended at once: " + log_text());
      port_ = listening_port();
      if (port_ == 0) ::poll(nullptr, 0, 10);
    }
    if (port_ == 0) throw std::runtime_error("ser2net did not listen within 20 s: " + log_text());
  }
  ~Ser2net() { stop(); }
  Ser2net(const Ser2net&) = delete;
  Ser2net& operator=(const Ser2net&) = delete;

  uint16_t port() const { return port_; }
  // KESTAV_COM1 for it: tcp:127.0.0.1:PORT or rfc2217:127.0.0.1:PORT.
  std::string port_name() const {
    return (accepter_ == Accepter::Rfc2217 ? "rfc2217:127.0.0.1:" : "tcp:127.0.0.1:") + std::to_string(port_);
  }
  pid_t pid() const { return proc_->pid(); }
  std::string log_text() const {
    std::ifstream f(log_);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }

  // Whether it has the device open (the port taken by a client).
  bool holds(const std::string& device) const {
    std::error_code ec;
    const std::string fds = "/proc/" + std::to_string(pid()) + "/fd";
    for (const auto& e : std::filesystem::directory_iterator(fds, ec))
      if (std::filesystem::read_symlink(e.path(), ec) == device) return true;
    return false;
  }

  // SIGTERM (it closes its connections and ends), SIGKILL if it lingers.
  void stop() {
    if (proc_) proc_->stop();
  }

 private:
  // The port of a listening TCP socket held by the process, 0 if none yet.
  uint16_t listening_port() const {
    std::set<std::string> inodes;
    const std::string fds = "/proc/" + std::to_string(pid()) + "/fd";
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(fds, ec)) {
      const std::string target = std::filesystem::read_symlink(e.path(), ec).string();
      if (!ec && target.rfind("socket:[", 0) == 0) inodes.insert(target.substr(8, target.size() - 9));
    }
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
      std::ifstream f(table);
      std::string line;
      std::getline(f, line);  // the heading
      while (std::getline(f, line)) {
        std::istringstream in(line);
        std::vector<std::string> field;
        for (std::string w; in >> w && field.size() < 10;) field.push_back(w);
        // sl, local address:port (hex), remote, state (0A: listening), ..., inode
        if (field.size() < 10 || field[3] != "0A" || !inodes.count(field[9])) continue;
        const size_t colon = field[1].rfind(':');
        return static_cast<uint16_t>(std::stoul(field[1].substr(colon + 1), nullptr, 16));
      }
    }
    return 0;
  }

  Accepter accepter_;
  std::filesystem::path log_;
  std::optional<kit::Process> proc_;
  uint16_t port_ = 0;
};

}  // namespace kestav::testing
