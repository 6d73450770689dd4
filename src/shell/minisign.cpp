#include "shell/minisign.hpp"

#include <vector>

#include "support/crypto.hpp"
#include "support/error.hpp"

namespace vexo::shell {

namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment:";
constexpr std::string_view trusted_prefix = "trusted comment: ";

// Lines without their "\n" (and a "\r" before it); a final newline makes no empty last line.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::optional<std::string> decode(std::string_view text) {
  // Some tools wrap the file's base64 or leave white space around it.
  std::string compact;
  for (char c : text) {
    if (c != '\n' && c != '\r' && c != ' ' && c != '\t') compact.push_back(c);
  }
  return crypto::base64_decode(compact);
}

}  // namespace

MinisignKey parse_minisign_key(std::string_view file_base64) {
  auto file = decode(file_base64);
  if (!file) throw Error("the update public key is not base64");
  auto lines = lines_of(*file);
  if (lines.size() != 2 || !lines[0].starts_with(untrusted_prefix)) {
    throw Error("the update public key is not a minisign public-key file");
  }
  auto key = crypto::base64_decode(lines[1]);
  if (!key || key->size() != 42 || key->substr(0, 2) != "Ed") {
    throw Error("the update public key is not an Ed25519 minisign key");
  }
  return MinisignKey{key->substr(2, 8), key->substr(10, 32)};
}

std::optional<std::string> minisign_mismatch(const MinisignKey& key, std::string_view signature_base64,
                                             std::string_view bytes) {
  auto file = decode(signature_base64);
  if (!file) return "the signature is not base64";
  auto lines = lines_of(*file);
  if (lines.size() != 4 || !lines[0].starts_with(untrusted_prefix) || !lines[2].starts_with(trusted_prefix)) {
    return "the signature is not a minisign signature file";
  }
  auto signature = crypto::base64_decode(lines[1]);
  auto global = crypto::base64_decode(lines[3]);
  if (!signature || signature->size() != 74 || !global || global->size() != 64) {
    return "the signature is not a minisign signature file";
  }
  const auto algorithm = signature->substr(0, 2);
  if (algorithm != "Ed" && algorithm != "ED") return "the signature uses an unknown algorithm";
  if (signature->substr(2, 8) != key.key_id) return "the signature was made with another key";
  const auto raw = signature->substr(10, 64);
  // The legacy form signs the bytes themselves: no copy of a large installer.
  std::string digest;
  std::string_view message = bytes;
  if (algorithm == "ED") {
    digest = crypto::blake2b512(bytes);
    message = digest;
  }
  if (!crypto::ed25519_verify(key.public_key, message, raw)) return "the signature does not match the file";
  auto trusted = lines[2].substr(trusted_prefix.size());
  if (!crypto::ed25519_verify(key.public_key, raw + std::string(trusted), *global)) {
    return "the signature's trusted comment does not match its global signature";
  }
  return std::nullopt;
}

}  // namespace vexo::shell
