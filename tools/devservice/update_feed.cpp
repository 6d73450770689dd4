/*
 * Builds a launcher update in memory and serves it over two GET routes, one for the feed's JSON
 * and one for the installer. make_update_feed writes a small shell script, creates a signing key
 * and signs the script in minisign's format. add_update_routes then serves that same script and
 * signature. The private key lives only inside make_update_feed, so each call yields a new public
 * key, and a launcher has to be given the one from the current run.
 */
#include "tools/devservice/update_feed.hpp"

#include <openssl/evp.h>

#include <fmt/format.h>

#include <ctime>
#include <memory>
#include <stdexcept>
#include <string>

#include "app/app_context.hpp"
#include "shell/semver.hpp"
#include "shell/update_feed.hpp"
#include "support/crypto.hpp"

namespace vexo::devservice {

namespace {

namespace asio = boost::asio;
namespace stdfs = std::filesystem;
using nlohmann::json;

// Lets unique_ptr release the OpenSSL key on every way out, including the throws.
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

// No digest is named, because Ed25519 does its own hashing and OpenSSL signs with it in a single
// call. A signature is always 64 bytes, so any other length counts as failure.
std::string ed25519_sign(EVP_PKEY* key, std::string_view message) {
  std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
  std::string signature(64, '\0');
  std::size_t length = signature.size();
  if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key) != 1 ||
      EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1 ||
      length != signature.size()) {
    throw std::runtime_error("cannot sign the update installer");
  }
  return signature;
}

// Minisign writes the key id in its comments as the little-endian number it reads from the 8 bytes.
std::string key_id_text(std::string_view key_id) {
  std::string text;
  // Reading from the last byte gives the number's usual order: bytes 01 02 03 04 05 06 07 08
  // become "0807060504030201".
  for (auto at = key_id.rbegin(); at != key_id.rend(); ++at)
    text += fmt::format("{:02X}", static_cast<unsigned char>(*at));
  return text;
}

// Inside single quotes the shell treats everything but the quote itself literally, so each quote
// closes the string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
std::string shell_quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// The offered version has to be above this build's own to count as an update, so the patch number
// goes up by one: 1.4.2 would offer 1.4.3.
std::string next_version() {
  auto version = shell::parse_semver(app::app_version);
  if (!version) throw std::runtime_error("this build's version is not a semantic version");
  ++version->patch;
  return version->text();
}

std::string installer_name(const UpdateFeed& feed) {
  return fmt::format("vexo-launcher-{}-installer.sh", feed.version);
}

}  // namespace

UpdateFeed make_update_feed(const stdfs::path& record) {
  UpdateFeed feed;
  feed.version = next_version();
  feed.record = record;
  feed.pub_date = now_text();
  // The record path ends up in a shell command, so it is quoted to survive spaces and quotes. The
  // signature below covers this exact text, so it must not change afterwards.
  feed.installer = fmt::format(
      "#!/bin/sh\n"
      "# The development service's stand-in installer: it records that it ran and installs nothing.\n"
      "printf '%s\\n' \"installer of {} ran with: $*\" >> {}\n",
      feed.version, shell_quoted(record.string()));

  Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  // A raw Ed25519 public key is 32 bytes; the length check rejects anything else.
  std::string public_key(32, '\0');
  std::size_t length = public_key.size();
  if (!key ||
      EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(public_key.data()), &length) !=
          1 ||
      length != public_key.size()) {
    throw std::runtime_error("cannot make the update signing key");
  }
  const std::string key_id = crypto::random_bytes(8);
  const std::string id_text = key_id_text(key_id);
  // Encoded twice: the inner base64 holds "Ed", the 8-byte id and the 32-byte key, 42 bytes in
  // all, and the outer one wraps the whole two-line key file into a single line.
  feed.public_key =
      crypto::base64_encode(fmt::format("untrusted comment: minisign public key {}\n{}\n", id_text,
                                        crypto::base64_encode(fmt::format("Ed{}{}", key_id, public_key))));

  // The prehashed form: the signature covers the installer's BLAKE2b-512 digest, and the global
  // signature covers that signature followed by the trusted comment.
  const std::string signature = ed25519_sign(key.get(), crypto::blake2b512(feed.installer));
  const std::string trusted = fmt::format("timestamp:{}\tfile:{}", std::time(nullptr), installer_name(feed));
  // Signing the first signature together with the comment ties the two, so neither can be swapped
  // without failing verification.
  const std::string global = ed25519_sign(key.get(), signature + trusted);
  // "ED" marks a prehashed signature, while the key above carries "Ed". The id must be the same in
  // both, since a verifier uses it to match signature and key.
  feed.signature = crypto::base64_encode(
      fmt::format("untrusted comment: signature from the development service's key {}\n{}\n"
                  "trusted comment: {}\n{}\n",
                  id_text, crypto::base64_encode(fmt::format("ED{}{}", key_id, signature)), trusted,
                  crypto::base64_encode(global)));
  return feed;
}

// Needs base_url to be set, which main does once the server has bound and its real port is known.
std::string update_feed_url(const DevState& state) { return state.base_url + std::string(update_feed_path); }

void add_update_routes(http::Router& router, const std::shared_ptr<DevState>& state,
                       const UpdateFeed& update) {
  // Both handlers share one constant copy, so the caller's feed may go away and the signature
  // served always belongs to the installer served.
  auto feed = std::make_shared<const UpdateFeed>(update);
  // Built with the same installer_name that went into the trusted comment, so the URL and the
  // signed file name agree.
  const std::string installer_path = "/launcher-updates/" + installer_name(*feed);
  router.add("GET", std::string(update_feed_path),
             [state, feed, installer_path](http::Request) -> asio::awaitable<http::Response> {
               json entry = {{"url", state->base_url + installer_path}, {"signature", feed->signature}};
               json body = {{"version", feed->version},
                            {"notes",
                             "A release of the development service: its installer records "
                             "that it ran and changes nothing."},
                            {"pub_date", feed->pub_date},
                            {"platforms", {{std::string(shell::update_platform), entry}}}};
               co_return http::Response::json(200, body.dump());
             });
  router.add("GET", installer_path, [feed](http::Request) -> asio::awaitable<http::Response> {
    fmt::print("update installer {} fetched\n", feed->version);
    http::Response reply;
    reply.headers.add("Content-Type", "application/octet-stream");
    // Sent byte for byte as it was signed; any change here would make the launcher's signature
    // check fail.
    reply.body = feed->installer;
    co_return reply;
  });
}

}  // namespace vexo::devservice
