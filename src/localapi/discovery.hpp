// The discovery folder and the lockfile "launcher.json", through which games on this machine find
// the running local API and its secret.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <type_traits>

#include "support/json/record.hpp"

namespace vexo::localapi {

// The temporary folder followed by "vexo-launcher". Computed anew on every call; touches no file.
std::filesystem::path discovery_dir();
std::filesystem::path lockfile_path();  // discovery_dir() / "launcher.json"
std::filesystem::path handoff_path();   // discovery_dir() / "handoff.json"

struct LockfileRecord {
  std::uint16_t port = 0;
  std::string secret;
  std::string scheme = "http";
};

constexpr auto json_record(std::type_identity<LockfileRecord>) {
  using namespace vexo::json;
  return record("LockfileRecord", required("port", &LockfileRecord::port),
                required("secret", &LockfileRecord::secret), required("scheme", &LockfileRecord::scheme));
}

// Creates the discovery folder (0700, refused unless it is a real folder of this user that nobody
// else may write) and replaces launcher.json with the compact record, mode 0600; a link at the file
// is replaced, never written through. Returns the file's path. Fails with "create {folder}" or
// "write {file}" over the cause.
std::filesystem::path write_lockfile(std::uint16_t port, const std::string& secret);

// Deletes the lockfile and logs the outcome: "lockfile removed", nothing when it was already gone,
// or a warning. Never fails.
void remove_lockfile(const std::filesystem::path& lockfile);

// Refuses (vexo::Error) unless `folder` exists as a real folder, not a link, owned by this user and
// writable by nobody else. Creates nothing.
void check_discovery_dir(const std::filesystem::path& folder);

// A path in the quoted, escaped form that log fields use for paths.
std::string quoted(const std::filesystem::path& path);

}  // namespace vexo::localapi
