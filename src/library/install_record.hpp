// The install record "installed.json": which release a title's folder holds, with that release's
// whole manifest. A title counts as installed exactly while its record reads back.
// Both functions block on the disk: from a task, call them through async::blocking.
#pragma once

#include "content/manifest.hpp"
#include "support/json/record.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace vexo::library {

struct Installed {
  std::string version;
  std::int64_t installed_at = 0;  // Unix seconds of the write
  content::Manifest manifest;
};

constexpr auto json_record(std::type_identity<Installed>) {
  using namespace vexo::json;
  return record("Installed", required("version", &Installed::version),
                required("installed_at", &Installed::installed_at),
                required("manifest", &Installed::manifest));
}

// The largest record read: the manifest it embeds came within content::max_manifest_body, and written
// back with every key of every file and chunk it can grow, but never to twice that.
inline constexpr std::size_t max_install_record_bytes = 2 * content::max_manifest_body;

// The record of the folder, or nothing when the title is to be treated as not installed: a record
// that cannot be read gives nothing silently, one that does not decode gives nothing with a warning
// ("the install record is unreadable; treating the title as not installed", install_dir and err).
std::optional<Installed> read_install_record(const std::filesystem::path& install_dir);

// Writes the record of `manifest` (its version, now, the manifest) as one compact line. The file is
// replaced whole (temporary file, sync, rename, folder sync), so a crash leaves the old record or the
// new one. Fails with the system's reason when ".vexo" cannot be created, and with "write {path}"
// around it when the file cannot be written.
void write_install_record(const std::filesystem::path& install_dir, const content::Manifest& manifest);

}  // namespace vexo::library
