#include "shell/known_folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "support/fs.hpp"
#include "support/system_error.hpp"

namespace vexo::shell {
namespace {

std::optional<std::string> process_env(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::filesystem::path account_home() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  const int rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
  if (found == nullptr || entry.pw_dir == nullptr || entry.pw_dir[0] != '/') {
    Error error = rc != 0 ? system_error(rc) : Error("the account has no absolute home folder");
    throw std::move(error).with_context("find the home folder of user {}", ::getuid());
  }
  return entry.pw_dir;
}

}  // namespace

KnownFolders::KnownFolders() : lookup_(process_env) {}

KnownFolders::KnownFolders(Lookup lookup) : lookup_(std::move(lookup)) {}

std::filesystem::path KnownFolders::home() const {
  if (auto home = lookup_("HOME"); home && home->starts_with('/')) return *home;
  return account_home();
}

// A relative value is invalid under the base-folder rules and is ignored, as is an empty one.
std::filesystem::path KnownFolders::xdg(std::string_view name, std::string_view fallback) const {
  if (auto value = lookup_(name); value && value->starts_with('/')) return *value;
  return home() / fallback;
}

std::filesystem::path KnownFolders::roaming() const { return xdg("XDG_CONFIG_HOME", ".config"); }

std::filesystem::path KnownFolders::local() const { return xdg("XDG_DATA_HOME", ".local/share"); }

std::optional<std::filesystem::path> KnownFolders::runtime() const {
  if (auto value = lookup_("XDG_RUNTIME_DIR"); value && value->starts_with('/')) return *value;
  return std::nullopt;
}

std::optional<std::filesystem::path> KnownFolders::session_temp() const {
  if (auto runtime = this->runtime()) return runtime;
  if (auto value = lookup_("TMPDIR"); value && !value->empty()) return *value;
  return std::nullopt;
}

std::filesystem::path KnownFolders::temp() const {
  if (auto folder = session_temp()) return *folder;
  return xdg("XDG_CACHE_HOME", ".cache") / "vexo-tmp";
}

std::filesystem::path KnownFolders::make_temp() const {
  if (auto folder = session_temp()) return *folder;
  const auto folder = temp();
  fs::ensure_private_dir(folder);
  return folder;
}

}  // namespace vexo::shell
