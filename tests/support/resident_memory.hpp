// This process's resident memory as the kernel counts it, for tests that bound what a peer can
// make the code under test hold.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

namespace vexo::testkit {

// A line of /proc/self/status in KiB ("VmRSS", "VmHWM").
inline std::uint64_t status_kib(std::string_view key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(key) && line.size() > key.size() && line[key.size()] == ':') {
      return std::stoull(line.substr(key.size() + 1));
    }
  }
  ADD_FAILURE() << "no " << key << " in /proc/self/status";
  return 0;
}

// Starts the peak over again from the memory resident now.
inline void reset_peak_resident() { std::ofstream("/proc/self/clear_refs") << "5"; }

inline std::uint64_t resident_kib() { return status_kib("VmRSS"); }
inline std::uint64_t peak_resident_kib() { return status_kib("VmHWM"); }

}  // namespace vexo::testkit
