#include "library/install_record.hpp"

#include "library/install_layout.hpp"
#include "library/install_tree.hpp"
#include "support/error.hpp"
#include "support/fs.hpp"
#include "support/json/json.hpp"
#include "support/log.hpp"
#include "support/text.hpp"
#include "support/unix_time.hpp"

namespace vexo::library {

namespace {
const std::string record_in_folder = relative_to("/", install_record_path("/"));
}  // namespace

std::optional<Installed> read_install_record(const std::filesystem::path& install_dir) {
  std::string bytes;
  try {
    const auto tree = InstallTree::find(install_dir);
    if (!tree) return std::nullopt;
    const auto file = tree->find_file(record_in_folder);
    if (!file) return std::nullopt;
    bytes = fs::read_open_file(file->get(), max_install_record_bytes);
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
  const InstallTree tree = InstallTree::create(install_dir);
  tree.make_folders(relative_to(install_dir, metadata_folder(install_dir)));
  const Installed record{manifest.version, unix_now(), manifest};
  try {
    tree.write_atomic(record_in_folder, json::write_compact(record));
  } catch (const std::exception& e) {
    throw Error::from(e).with_context("write {}", install_record_path(install_dir).string());
  }
}

}  // namespace vexo::library
