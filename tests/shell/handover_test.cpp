/*
 * Pins the byte format that carries a launch's arguments and folder as one message. Each encoded
 * message is split at header_size: payload_size reads the front and decode takes the rest, so both
 * must agree on where the payload starts. Malformed or oversized input has to end in an Error.
 */
#include "shell/handover.hpp"

#include "support/error.hpp"

#include <gtest/gtest.h>

namespace vexo::shell {
namespace {

// Spells out a length field lowest byte first, independently of the encoder: 15 becomes 0f 00 00
// 00.
std::string u32(std::uint32_t value) {
  return {static_cast<char>(value & 0xff), static_cast<char>((value >> 8) & 0xff),
          static_cast<char>((value >> 16) & 0xff), static_cast<char>(value >> 24)};
}

TEST(HandoverTest, RoundTripKeepsEveryByte) {
  // The explicit length 10 keeps the bytes after the NUL, which a plain C string would drop.
  const std::vector<Launch> launches = {
      {{}, ""},
      {{"--open", "two words", "", std::string("nul\0inside", 10), "é\n"}, "/home/p/My Games"},
  };
  for (const auto& launch : launches) {
    const std::string message = handover::encode(launch);
    const std::size_t size =
        handover::payload_size(std::string_view(message).substr(0, handover::header_size));
    ASSERT_EQ(size, message.size() - handover::header_size);
    EXPECT_EQ(handover::decode(std::string_view(message).substr(handover::header_size)), launch);
  }
  // The 15 is 4 for the count, 4 + 2 for "ab" and 4 + 1 for "/"; the 8 header bytes are not
  // counted.
  EXPECT_EQ(handover::encode({{"ab"}, "/"}), "VXI1" + u32(15) + u32(1) + u32(2) + "ab" + u32(1) + "/");
}

TEST(HandoverTest, RefusesMalformedMessages) {
  const std::string good = u32(1) + u32(2) + "ab" + u32(1) + "/";
  const std::vector<std::pair<std::string, std::string>> payloads = {
      {"empty", ""},
      {"cut in a length", good.substr(0, 6)},
      {"cut in an argument", good.substr(0, 9)},
      {"no folder", u32(1) + u32(2) + "ab"},
      {"bytes after the end", good + "x"},
      {"argument longer than the message", u32(1) + u32(0xffffffff) + "ab"},
      {"count larger than the message", u32(0x40000000) + u32(0)},
  };
  for (const auto& [what, payload] : payloads) {
    EXPECT_THROW(handover::decode(payload), Error) << what;
  }
  EXPECT_THROW(handover::payload_size("VXI2" + u32(1)), Error);
  EXPECT_THROW(handover::payload_size("VXI1" + u32(handover::max_payload + 1)), Error);
  // The limit is inclusive: max_payload passes and one more throws.
  EXPECT_EQ(handover::payload_size("VXI1" + u32(handover::max_payload)), handover::max_payload);
  EXPECT_THROW(handover::encode({{std::string(handover::max_payload, 'x')}, "/"}), Error);
}

}  // namespace
}  // namespace vexo::shell
