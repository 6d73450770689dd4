#include "library/journal.hpp"

#include "library/install_layout.hpp"
#include "library/install_tree.hpp"
#include "support/fs.hpp"
#include "support/json/json.hpp"

#include <string>
#include <system_error>

namespace vexo::library {

std::size_t journal_size_limit(const content::File& file) {
  const std::size_t chunks = file.chunks.size();
  const std::size_t digits = std::to_string(chunks).size();
  // The keys, the quotes and the hash in 256 bytes; a position and its comma in digits + 1.
  return 256 + file.sha256.size() + chunks * (digits + 1);
}

std::set<std::uint64_t> read_journal(const std::filesystem::path& install_dir, const content::File& file) {
  std::string bytes;
  try {
    const auto tree = InstallTree::find(install_dir);
    if (!tree) return {};
    const auto opened = tree->find_file(relative_to(install_dir, journal_path(install_dir, file.path)));
    if (!opened) return {};
    bytes = fs::read_open_file(opened->get(), journal_size_limit(file));
  } catch (const std::exception&) {
    return {};
  }
  auto journal = json::read<Journal>(bytes);
  if (!journal || journal.value().sha256 != file.sha256) return {};
  return {journal.value().done.begin(), journal.value().done.end()};
}

std::unique_ptr<fs::PendingReplace> prepare_journal(const std::filesystem::path& install_dir,
                                                    std::string_view manifest_path, std::string_view sha256,
                                                    const std::set<std::uint64_t>& done) {
  const Journal journal{std::string(sha256), {done.begin(), done.end()}};
  try {
    const auto tree = InstallTree::create(install_dir);
    return tree.prepare_replace(relative_to(install_dir, journal_path(install_dir, manifest_path)),
                                json::write_compact(journal));
  } catch (const std::exception&) {
    // Without its journal the file only restarts from its first chunk after an interruption.
    return nullptr;
  }
}

void put_journal_in_place(fs::PendingReplace& journal, fs::FolderSync sync) {
  try {
    journal.put_in_place(sync);
  } catch (const std::exception&) {
    // The journal before it stays, or none: an interruption fetches again what this one listed.
  }
}

void write_journal(const std::filesystem::path& install_dir, std::string_view manifest_path,
                   std::string_view sha256, const std::set<std::uint64_t>& done) {
  if (auto journal = prepare_journal(install_dir, manifest_path, sha256, done)) put_journal_in_place(*journal);
}

void remove_journal(const std::filesystem::path& install_dir, std::string_view manifest_path) {
  try {
    if (const auto tree = InstallTree::find(install_dir))
      tree->remove_file(relative_to(install_dir, journal_path(install_dir, manifest_path)));
  } catch (const std::exception&) {
    // A journal left behind is overwritten or ignored by the next download of the file.
  }
}

}  // namespace vexo::library
