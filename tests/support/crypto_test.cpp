#include "support/crypto.hpp"

#include "support/text.hpp"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <utility>

namespace vexo::crypto {
namespace {

std::string unhex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  return out;
}

const std::string million_a(1000000, 'a');

TEST(Digest, KnownVectors) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(sha256("abc"), unhex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
  EXPECT_EQ(text::to_lower_hex(sha1("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(text::to_lower_hex(blake2b512("abc")),
            "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d1"
            "7d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923");
  EXPECT_EQ(text::to_lower_hex(blake2b512("")),
            "786a02f742015903c6c6fd852552d272912f4740e15847618a86e217f71f5419"
            "d25e1031afee585313896444934eb04b903a685b1448b755d56f701afe9be2ce");
}

// Pieces of odd sizes cross every internal block boundary.
template <typename D>
std::string streamed_hex(std::string_view bytes, std::size_t piece) {
  D digest;
  for (std::size_t i = 0; i < bytes.size(); i += piece) digest.update(bytes.substr(i, piece));
  return digest.finish_hex();
}

TEST(Digest, StreamingMatchesOneShot) {
  EXPECT_EQ(streamed_hex<Sha256>(million_a, 997),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  EXPECT_EQ(streamed_hex<Sha256>("", 1), sha256_hex(""));
  for (std::size_t piece : {1, 63, 64, 65, 4096}) {
    EXPECT_EQ(streamed_hex<Blake2b512>(million_a.substr(0, 10000), piece),
              text::to_lower_hex(blake2b512(million_a.substr(0, 10000))))
        << piece;
  }
  Sha256 spent;
  spent.update("abc");
  EXPECT_EQ(spent.finish(), sha256("abc"));
  EXPECT_THROW(spent.update("x"), std::logic_error);
  Sha256 moved_from;
  Sha256 moved = std::move(moved_from);
  moved.update("abc");
  EXPECT_EQ(moved.finish_hex(), sha256_hex("abc"));
}

TEST(Base64, RoundTripsTheStandardVectors) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xFB\xFF", "+/8="},
  };
  for (const auto& [raw, encoded] : cases) {
    EXPECT_EQ(base64_encode(raw), encoded);
    EXPECT_EQ(base64_decode(encoded), raw) << encoded;
  }
  std::string every_byte;
  for (int i = 0; i < 256; ++i) every_byte += static_cast<char>(i);
  for (std::size_t n = 0; n <= 3; ++n) {
    EXPECT_EQ(base64_decode(base64_encode(every_byte.substr(n))), every_byte.substr(n));
  }
}

TEST(Base64, DecodeRejectsAnythingElse) {
  for (const char* bad : {"Zg", "Zg=", "Zm9", "Z===", "====", "Zg==Zg==", "Zm9v====", "=Zm9", "Zm-v", "Zm_v",
                          "Zm9v\n", " Zm9v", "Zm 9v", "Zh==", "Zm9=", "Zg=A"}) {
    EXPECT_EQ(base64_decode(bad), std::nullopt) << bad;
  }
}

TEST(Random, BytesAndHexOfTheAskedSize) {
  EXPECT_EQ(random_bytes(0), "");
  EXPECT_EQ(random_bytes(3 << 20).size(), 3u << 20);
  const std::string hex = random_hex(32);
  EXPECT_TRUE(text::is_lower_hex(hex, 64)) << hex;
  std::set<std::string> draws;
  for (int i = 0; i < 8; ++i) draws.insert(random_bytes(16));
  EXPECT_EQ(draws.size(), 8u);
}

struct Ed25519Vector {
  std::string public_key;
  std::string message;
  std::string signature;
};

// RFC 8032, section 7.1, tests 1 to 3.
const Ed25519Vector rfc8032[] = {
    {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f"
     "0595bbe24655141438e7a100b"},
    {"3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2ea"
     "eb4302aeeb00d291612bb0c00"},
    {"fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e"
     "9716ed28dc027beceea1ec40a"},
};

TEST(Ed25519, AcceptsTheRfcVectors) {
  for (const auto& v : rfc8032) {
    EXPECT_TRUE(ed25519_verify(unhex(v.public_key), unhex(v.message), unhex(v.signature))) << v.public_key;
  }
}

TEST(Ed25519, RejectsAnyChangeAndWrongSizes) {
  const auto& v = rfc8032[2];
  const std::string key = unhex(v.public_key), message = unhex(v.message), signature = unhex(v.signature);
  for (std::size_t i : {std::size_t{0}, std::size_t{31}, std::size_t{32}, std::size_t{63}}) {
    std::string changed = signature;
    changed[i] ^= 0x01;
    EXPECT_FALSE(ed25519_verify(key, message, changed)) << "signature byte " << i;
  }
  std::string other_key = key;
  other_key[5] ^= 0x40;
  EXPECT_FALSE(ed25519_verify(other_key, message, signature));
  EXPECT_FALSE(ed25519_verify(key, message + "x", signature));
  EXPECT_FALSE(ed25519_verify(key, "", signature));
  EXPECT_FALSE(ed25519_verify(key.substr(1), message, signature));
  EXPECT_FALSE(ed25519_verify(key, message, signature.substr(1)));
  EXPECT_FALSE(ed25519_verify(key, message, signature + "x"));
  EXPECT_FALSE(ed25519_verify(unhex(rfc8032[0].public_key), message, signature));
}

}  // namespace
}  // namespace vexo::crypto
