/*
 * Wraps OpenSSL's EVP and random calls, and does Base64 by hand. A streaming digest is started by
 * its constructor, fed through update() and ended once by finish(), all on the one context held in
 * DigestState; the free functions work on whole strings and keep no state. OpenSSL failures are
 * thrown as Error, except in ed25519_verify, which answers false, while base64_decode answers
 * malformed text with nullopt.
 */
#include "support/crypto.hpp"

#include "support/error.hpp"
#include "support/text.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <stdexcept>

namespace vexo::crypto {
namespace detail {

// An empty ctx marks a digest that finish() has spent; update() and finish() test for it before
// they call OpenSSL.
struct DigestState {
  struct Free {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> ctx;
};

Digest::Digest(const char* algorithm) : state_(std::make_unique<DigestState>()) {
  state_->ctx.reset(EVP_MD_CTX_new());
  const EVP_MD* md = EVP_get_digestbyname(algorithm);
  // EVP_get_digestbyname gives null for a name it does not know, so an unknown algorithm, a failed
  // allocation and a failed start all end in this one error.
  if (!state_->ctx || md == nullptr || EVP_DigestInit_ex(state_->ctx.get(), md, nullptr) != 1) {
    throw Error::format("could not start a {} digest", algorithm);
  }
}

// Defaulted here, where DigestState is complete, because unique_ptr cannot delete the type that
// the header only declares.
Digest::Digest(Digest&&) noexcept = default;
Digest& Digest::operator=(Digest&&) noexcept = default;
Digest::~Digest() = default;

void Digest::update(std::string_view bytes) {
  if (!state_->ctx) throw std::logic_error("digest used after finish");
  if (EVP_DigestUpdate(state_->ctx.get(), bytes.data(), bytes.size()) != 1)
    throw Error("digest update failed");
}

std::string Digest::finish() {
  if (!state_->ctx) throw std::logic_error("digest used after finish");
  std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(state_->ctx.get(), out.data(), &size) != 1) throw Error("digest finish failed");
  // Dropped only after success: from here on update() and finish() throw logic_error.
  state_->ctx.reset();
  return std::string(reinterpret_cast<const char*>(out.data()), size);
}

std::string Digest::finish_hex() { return text::to_lower_hex(finish()); }

}  // namespace detail

Sha256::Sha256() : Digest("SHA256") {}
Blake2b512::Blake2b512() : Digest("BLAKE2B512") {}

namespace {

std::string one_shot(const EVP_MD* md, std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), out.data(), &size, md, nullptr) != 1)
    throw Error("digest failed");
  return std::string(reinterpret_cast<const char*>(out.data()), size);
}

constexpr char base64_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Gives 0 to 63, or -1 for anything outside the alphabet, "=" included.
int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string sha256(std::string_view bytes) { return one_shot(EVP_sha256(), bytes); }
std::string sha256_hex(std::string_view bytes) { return text::to_lower_hex(sha256(bytes)); }
std::string sha1(std::string_view bytes) { return one_shot(EVP_sha1(), bytes); }
std::string blake2b512(std::string_view bytes) { return one_shot(EVP_blake2b512(), bytes); }

std::string base64_encode(std::string_view bytes) {
  std::string out;
  // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Through unsigned char, since a negative char would spread its sign over the neighbouring
    // bytes. "Man" gives 0x4D616E, cut into 19, 22, 5, 46: "TWFu".
    std::uint32_t v = static_cast<unsigned char>(bytes[i]) << 16 |
                      static_cast<unsigned char>(bytes[i + 1]) << 8 |
                      static_cast<unsigned char>(bytes[i + 2]);
    out += base64_alphabet[v >> 18];
    out += base64_alphabet[(v >> 12) & 63];
    out += base64_alphabet[(v >> 6) & 63];
    out += base64_alphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // One or two bytes are left, and the missing ones count as zero: "M" gives 0x4D0000 and
    // "TQ==", "Ma" gives 0x4D6100 and "TWE=".
    std::uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += base64_alphabet[v >> 18];
    out += base64_alphabet[(v >> 12) & 63];
    out += rest == 2 ? base64_alphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    std::size_t padding = 0;
    // Only the last group may be padded; an "=" anywhere else reaches base64_value and is refused,
    // as in "A===".
    if (last) padding = text[i + 3] == '=' ? (text[i + 2] == '=' ? 2 : 1) : 0;
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 4 - padding; ++k) {
      int d = base64_value(text[i + k]);
      if (d < 0) return std::nullopt;
      // The first character lands in the top 6 of 24 bits. "TQ==" gives 0x4D0000 and passes the
      // check below; "TR==" gives 0x4D1000, whose low 16 bits are not zero, and is refused.
      v |= static_cast<std::uint32_t>(d) << (18 - 6 * k);
    }
    // Non-zero unused bits would let two texts decode to the same bytes.
    if ((padding == 1 && (v & 0xff)) || (padding == 2 && (v & 0xffff))) return std::nullopt;
    out += static_cast<char>(v >> 16);
    if (padding < 2) out += static_cast<char>((v >> 8) & 0xff);
    if (padding < 1) out += static_cast<char>(v & 0xff);
  }
  return out;
}

std::string random_bytes(std::size_t n) {
  std::string out(n, '\0');
  auto* data = reinterpret_cast<unsigned char*>(out.data());
  for (std::size_t done = 0; done < n;) {
    // RAND_bytes takes an int length, so pieces of at most 1 MiB keep the cast in range for any n.
    const int piece = static_cast<int>(std::min<std::size_t>(n - done, 1 << 20));
    if (RAND_bytes(data + done, piece) != 1) throw Error("the system's random source failed");
    done += static_cast<std::size_t>(piece);
  }
  return out;
}

std::string random_hex(std::size_t n_bytes) { return text::to_lower_hex(random_bytes(n_bytes)); }

bool ed25519_verify(std::string_view public_key32, std::string_view message, std::string_view signature64) {
  // Must come first: the calls below read a fixed 32 and 64 bytes, whatever the views hold.
  if (public_key32.size() != 32 || signature64.size() != 64) return false;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                  reinterpret_cast<const unsigned char*>(public_key32.data()), 32),
      &EVP_PKEY_free);
  if (!key) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // Ed25519 hashes internally, so no digest is named, and the message has to go through the
  // one-shot EVP_DigestVerify.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  // Only 1 means valid; a mismatch and an internal error both become false.
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature64.data()), 64,
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

}  // namespace vexo::crypto
