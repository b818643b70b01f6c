// SPDX-License-Identifier: GPL-3.0-or-later
// What the YAPP benchmarks share: their options, the figures of one run,
// the test data, the wait for a byte string from kestav, and the loop that
// runs them and reports the median.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_pty.h"

namespace kestav::bench {

struct TransferOptions {
  double mib = 1;
  int runs = 3;
  std::string kestav = KESTAV_BIN;
};

struct TransferResult {
  double seconds = 0;
  double cpu_seconds = 0;
  uint64_t terminal_bytes = 0;
};

inline std::string transfer_data(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string d(n, '\0');
  for (char& c : d) c = static_cast<char>(rng() & 0xff);
  return d;
}

// Pumps both ptys until kestav has sent bytes at or after from.
inline bool wait_for(KestavSession& s, const std::string& bytes, size_t from, milliseconds timeout) {
  return pump_until(
      &s.term(), &s.serial(), [&] { return s.serial().received().find(bytes, from) != std::string::npos; },
      timeout);
}

using TransferRun =
    std::function<std::optional<TransferResult>(const TransferOptions&, const std::string& data)>;

// Parses --mib, --runs, --kestav; runs the benchmark and prints each run and
// the median. The exit status for main.
inline int transfer_main(int argc, char** argv, const char* name, const char* what, unsigned seed,
                         const TransferRun& one_run) {
  TransferOptions o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::cerr << a << " needs a value\n";
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--mib")
      o.mib = std::stod(next());
    else if (a == "--runs")
      o.runs = std::stoi(next());
    else if (a == "--kestav")
      o.kestav = next();
    else {
      std::cerr << "usage: " << name << " [--mib N] [--runs N] [--kestav PATH]\n";
      return 2;
    }
  }
  try {
    const auto size = static_cast<size_t>(o.mib * 1024 * 1024);
    const std::string data = transfer_data(size, seed);
    std::vector<TransferResult> results;
    for (int i = 0; i < o.runs; ++i) {
      if (auto r = one_run(o, data)) {
        results.push_back(*r);
        std::printf("run %d: %.4f s  %.2f MiB/s  CPU %.4f s (%.0f %%)  terminal output %.1f KiB\n", i + 1,
                    r->seconds, o.mib / r->seconds, r->cpu_seconds, 100 * r->cpu_seconds / r->seconds,
                    static_cast<double>(r->terminal_bytes) / 1024);
      }
    }
    if (results.empty()) return 1;
    std::sort(results.begin(), results.end(),
              [](const TransferResult& x, const TransferResult& y) { return x.seconds < y.seconds; });
    const TransferResult& m = results[results.size() / 2];
    std::printf("%s, %.2f MiB, median of %zu: %.4f s, %.2f MiB/s, CPU %.4f s, %.0f ns per data byte\n", what,
                o.mib, results.size(), m.seconds, o.mib / m.seconds, m.cpu_seconds,
                1e9 * m.cpu_seconds / static_cast<double>(size));
    return 0;
  } catch (const std::exception& e) {
    std::cerr << name << ": " << e.what() << "\n";
    return 1;
  }
}

}  // namespace kestav::bench
