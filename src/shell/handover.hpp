// The message a second launch sends to the running launcher: its argument list and working
// folder, framed by a magic and a length so a reader never has to guess where it ends.
//
//   "VXI1"  u32 payload length  |  u32 count, count x (u32 length, bytes)  u32 length, folder
//
// Integers are little-endian; the payload is at most max_payload bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vexo::shell {

struct Launch {
  std::vector<std::string> args;
  std::string working_dir;
  friend bool operator==(const Launch&, const Launch&) = default;
};

namespace handover {

inline constexpr std::size_t header_size = 8;
inline constexpr std::size_t max_payload = 1 << 20;
// What the running launcher answers once it has taken the launch.
inline constexpr char ack = 'K';

// Header and payload. Fails when the launch does not fit in max_payload.
std::string encode(const Launch& launch);
// The payload length a header announces; fails on a wrong magic or a length over max_payload.
std::size_t payload_size(std::string_view header);
// Fails unless the payload holds exactly one well-formed launch.
Launch decode(std::string_view payload);

}  // namespace handover
}  // namespace vexo::shell
