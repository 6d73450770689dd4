/*
 * Packs a launch into one framed message and unpacks it again. A receiver passes the fixed-size
 * header to payload_size, reads that many bytes and gives them to decode, which takes them apart
 * through a Reader that throws when they run out.
 */
#include "shell/handover.hpp"

#include "support/error.hpp"

namespace vexo::shell::handover {
namespace {

constexpr std::string_view magic = "VXI1";

void put_u32(std::string& out, std::size_t value) {
  // The lowest byte goes first: 258 becomes 02 01 00 00. Bits above the 32nd are lost.
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((value >> shift) & 0xff);
}

std::uint32_t get_u32(std::string_view bytes) {
  std::uint32_t value = 0;
  // Without the cast a byte of 0x80 or more could be sign-extended and overwrite the higher bytes.
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  return value;
}

class Reader {
 public:
  explicit Reader(std::string_view bytes) : rest_(bytes) {}

  std::uint32_t u32() { return get_u32(take(4)); }
  // The result is a view into the payload, so it must be copied if it is to outlive it. The length
  // is checked before anything is consumed.
  std::string_view take(std::size_t n) {
    if (rest_.size() < n) throw Error("the hand-over ends early");
    auto bytes = rest_.substr(0, n);
    rest_.remove_prefix(n);
    return bytes;
  }
  bool done() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

}  // namespace

std::string encode(const Launch& launch) {
  std::string payload;
  put_u32(payload, launch.args.size());
  for (const auto& arg : launch.args) {
    put_u32(payload, arg.size());
    payload += arg;
    // Stopping early saves copying the rest; the payload is already too large, so the check below
    // still throws.
    if (payload.size() > max_payload) break;
  }
  put_u32(payload, launch.working_dir.size());
  payload += launch.working_dir;
  if (payload.size() > max_payload) throw Error::format("the launch is larger than {} bytes", max_payload);

  std::string message(magic);
  // For the one argument "ab" and the folder "/" the payload is 4 + 4 + 2 + 4 + 1 = 15 bytes and
  // the message 23.
  put_u32(message, payload.size());
  return message + payload;
}

std::size_t payload_size(std::string_view header) {
  // The exact size test guarantees the four length bytes that get_u32 reads unchecked.
  if (header.size() != header_size || header.substr(0, 4) != magic) throw Error("not a hand-over");
  const std::size_t size = get_u32(header.substr(4));
  if (size > max_payload) throw Error::format("the hand-over is larger than {} bytes", max_payload);
  return size;
}

Launch decode(std::string_view payload) {
  Reader reader(payload);
  Launch launch;
  const std::uint32_t count = reader.u32();
  // Each argument takes at least its length field, so a count beyond that is a lie.
  if (count > payload.size() / 4) throw Error("the hand-over ends early");
  // The count has been checked against the payload by now, so a false one cannot force a huge
  // allocation.
  launch.args.reserve(count);
  // The inner u32 reads the length before the outer take consumes that many bytes.
  for (std::uint32_t i = 0; i < count; ++i) launch.args.emplace_back(reader.take(reader.u32()));
  launch.working_dir = reader.take(reader.u32());
  if (!reader.done()) throw Error("the hand-over has bytes after its end");
  return launch;
}

}  // namespace vexo::shell::handover
