#include "account/secrets.hpp"

#include <exception>
#include <memory>

#include "shell/secret_service_store.hpp"
#include "support/error.hpp"
#include "support/fs.hpp"
#include "support/log.hpp"
#include "support/text.hpp"

namespace vexo::account {
namespace {

// Far above any refresh token the service issues.
constexpr std::size_t max_token_file_bytes = 64 * 1024;

std::unique_ptr<shell::CredentialEntry> open_entry(shell::CredentialStore& store) {
  return store.entry(refresh_token_entry.service, refresh_token_entry.user);
}

std::string store_error_text(const std::exception& e) { return Error::from(e).message(); }

void remove_token_file(const std::filesystem::path& secrets_dir) {
  try {
    fs::remove_file_if_exists(token_file_path(secrets_dir));
  } catch (const std::exception&) {
    // The token may outlive a sign-out in the file; nothing better can be done about it here.
  }
}

}  // namespace

std::filesystem::path token_file_path(const std::filesystem::path& secrets_dir) {
  return secrets_dir / (std::string(refresh_token_entry.user) + ".token");
}

shell::CredentialStore& platform_credential_store() {
  static shell::SecretServiceStore store;
  return store;
}

void store_refresh_token(const std::filesystem::path& secrets_dir, std::string_view token,
                         shell::CredentialStore& store) {
  try {
    open_entry(store)->set_password(token);
    remove_token_file(secrets_dir);
    return;
  } catch (const std::exception& e) {
    log::warn(log::target::secrets, "no OS keystore; keeping the refresh token in a file instead",
              {{"err", store_error_text(e)}});
  }
  fs::ensure_private_dir(secrets_dir);
  fs::write_private_file(token_file_path(secrets_dir), token);
}

std::optional<std::string> load_refresh_token(const std::filesystem::path& secrets_dir,
                                              shell::CredentialStore& store) {
  try {
    if (auto password = open_entry(store)->get_password()) return password;
  } catch (const std::exception& e) {
    log::warn(log::target::secrets, "could not read from the OS keystore", {{"err", store_error_text(e)}});
  }
  return read_token_file(secrets_dir);
}

void clear_refresh_token(const std::filesystem::path& secrets_dir, shell::CredentialStore& store) {
  std::unique_ptr<shell::CredentialEntry> entry;
  try {
    entry = open_entry(store);
  } catch (const std::exception&) {
    // No store to clear: the file below is all there can be.
  }
  if (entry) {
    try {
      entry->delete_password();
    } catch (const std::exception& e) {
      log::warn(log::target::secrets, "could not clear the keystore entry", {{"err", store_error_text(e)}});
    }
  }
  remove_token_file(secrets_dir);
}

std::optional<std::string> read_token_file(const std::filesystem::path& secrets_dir) {
  std::optional<std::string> bytes;
  try {
    bytes = fs::read_file_if_exists(token_file_path(secrets_dir), max_token_file_bytes, fs::Links::Refuse);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!bytes || !text::is_valid_utf8(*bytes)) return std::nullopt;
  const std::string_view token = text::trim_white_space(*bytes);
  if (token.empty()) return std::nullopt;
  return std::string(token);
}

}  // namespace vexo::account
