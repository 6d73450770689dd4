// Digests, Base64, random values and Ed25519 signature checks on OpenSSL. Byte strings travel as
// std::string; digests come raw or as lowercase hexadecimal text.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vexo::crypto {

namespace detail {
struct DigestState;
// One running digest; the named classes below fix the algorithm.
class Digest {
 public:
  Digest(Digest&&) noexcept;
  Digest& operator=(Digest&&) noexcept;
  ~Digest();

  void update(std::string_view bytes);
  // The raw digest. The object is spent afterwards; update or finish again is a logic error.
  std::string finish();
  std::string finish_hex();

 protected:
  explicit Digest(const char* algorithm);

 private:
  std::unique_ptr<DigestState> state_;
};
}  // namespace detail

class Sha256 : public detail::Digest {
 public:
  Sha256();
};

class Blake2b512 : public detail::Digest {
 public:
  Blake2b512();
};

std::string sha256(std::string_view bytes);      // 32 raw bytes
std::string sha256_hex(std::string_view bytes);  // 64 lowercase hexadecimal digits
std::string sha1(std::string_view bytes);        // 20 raw bytes
std::string blake2b512(std::string_view bytes);  // 64 raw bytes

// Standard alphabet with "=" padding.
std::string base64_encode(std::string_view bytes);
// Accepts exactly what base64_encode produces: whole 4-character groups, padding only at the end,
// unused bits zero, no white space. Anything else gives nullopt.
std::optional<std::string> base64_decode(std::string_view text);

// From the operating system's random source; a failure of that source is a vexo::Error.
std::string random_bytes(std::size_t n);
std::string random_hex(std::size_t n_bytes);  // n_bytes random bytes as 2 * n_bytes lowercase digits

// True only for a valid signature of `message`; keys and signatures of the wrong size are false.
bool ed25519_verify(std::string_view public_key32, std::string_view message, std::string_view signature64);

}  // namespace vexo::crypto
