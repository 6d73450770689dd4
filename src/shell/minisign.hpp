// Minisign public keys and signatures, and the check of a file against them. Both come as the
// base64 text of their whole file (comment lines included), as update feeds and settings carry them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vexo::shell {

struct MinisignKey {
  std::string key_id;      // 8 bytes
  std::string public_key;  // 32 bytes, Ed25519
};

// The base64 text of a public-key file: an "untrusted comment:" line, then the key line ("Ed", the
// key id, the key). Fails (vexo::Error) on anything else.
MinisignKey parse_minisign_key(std::string_view file_base64);

// Whether `signature_base64` (the base64 text of a signature file) is a valid signature of `bytes`
// by `key`: a legacy "Ed" signature over the bytes themselves or an "ED" one over their BLAKE2b-512
// digest, made with this key id, and a global signature over the signature and the trusted comment.
// Returns nothing when it holds, otherwise the reason.
std::optional<std::string> minisign_mismatch(const MinisignKey& key, std::string_view signature_base64,
                                             std::string_view bytes);

}  // namespace vexo::shell
