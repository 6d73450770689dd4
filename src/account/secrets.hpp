// Where the refresh token is kept between runs: the credential store, or a private file in the
// secrets folder when the store cannot take it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "shell/credential_store.hpp"

namespace vexo::account {

// The credential-store entry that holds the token.
struct CredentialEntryName {
  std::string_view service;
  std::string_view user;
};
inline constexpr CredentialEntryName refresh_token_entry{"games.vexo.launcher", "refresh-token"};

// "refresh-token.token" in `secrets_dir`.
std::filesystem::path token_file_path(const std::filesystem::path& secrets_dir);

// The store the operations below use when none is given: the platform's.
shell::CredentialStore& platform_credential_store();

// Puts the token in the credential store and deletes the fallback file. When the store fails, writes
// the file instead (0600, in a 0700 folder created as needed); fails (vexo::Error, the system's reason)
// only when that cannot be written either.
void store_refresh_token(const std::filesystem::path& secrets_dir, std::string_view token,
                         shell::CredentialStore& store = platform_credential_store());

// The token from the credential store, exactly as stored; else, when the store has none or fails,
// the fallback file's. Never fails.
std::optional<std::string> load_refresh_token(const std::filesystem::path& secrets_dir,
                                              shell::CredentialStore& store = platform_credential_store());

// Removes the token from the credential store and deletes the fallback file. Never fails.
void clear_refresh_token(const std::filesystem::path& secrets_dir,
                         shell::CredentialStore& store = platform_credential_store());

// The fallback file's text without surrounding white space; none when it is missing, unreadable,
// not UTF-8 or blank.
std::optional<std::string> read_token_file(const std::filesystem::path& secrets_dir);

}  // namespace vexo::account
