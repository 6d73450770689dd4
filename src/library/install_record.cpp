#include "library/install_record.hpp"

#include "library/install_layout.hpp"
#include "support/error.hpp"
#include "support/fs.hpp"
#include "support/json/json.hpp"
#include "support/log.hpp"
#include "support/text.hpp"
#include "support/unix_time.hpp"

#include <system_error>

namespace vexo::library {

std::optional<Installed> read_install_record(const std::filesystem::path& install_dir) {
  std::string bytes;
  try {
    bytes = fs::read_file_limited(install_record_path(install_dir), max_install_record_bytes);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  auto record = json::read<Installed>(bytes);
  if (!record) {
    log::warn(log::target::library, "the install record is unreadable; treating the title as not installed",
              {log::Field::bare("install_dir", text::debug_quoted(install_dir.string())),
               {"err", record.error().text()}});
    return std::nullopt;
  }
  return std::move(record).value();
}

void write_install_record(const std::filesystem::path& install_dir, const content::Manifest& manifest) {
  std::error_code ec;
  std::filesystem::create_directories(metadata_folder(install_dir), ec);
  if (ec) throw Error(ec.message());
  const Installed record{manifest.version, unix_now(), manifest};
  const auto path = install_record_path(install_dir);
  try {
    fs::write_atomic(path, json::write_compact(record));
  } catch (const std::exception& e) {
    throw Error::from(e).with_context("write {}", path.string());
  }
}

}  // namespace vexo::library
