// Download journals: for each game file being fetched, which of its chunks are already in the staged
// copy, so that an interrupted download resumes where it stopped. Every function here blocks on the
// disk: from a task, call it through async::blocking.
#pragma once

#include "content/manifest.hpp"
#include "support/fs.hpp"
#include "support/json/record.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vexo::library {

struct Journal {
  std::string sha256;               // the file's expected SHA-256, so a changed file ignores it
  std::vector<std::uint64_t> done;  // positions in the file's chunk list, no order
};

constexpr auto json_record(std::type_identity<Journal>) {
  using namespace vexo::json;
  return record("Journal", required("sha256", &Journal::sha256), required("done", &Journal::done));
}

// The largest journal of `file`: its SHA-256 and every chunk position once, with room to spare. A larger
// one was not written by the launcher and is not read.
std::size_t journal_size_limit(const content::File& file);

// The finished chunk positions of the file's journal; empty when there is none, it does not decode,
// or it was written for another SHA-256. Never fails and logs nothing.
std::set<std::uint64_t> read_journal(const std::filesystem::path& install_dir, const content::File& file);

// Replaces the journal of `manifest_path` whole (temporary file, sync, rename, folder sync), so a crash
// leaves the previous journal or this one. Failures are dropped: the download goes on without it.
void write_journal(const std::filesystem::path& install_dir, std::string_view manifest_path,
                   std::string_view sha256, const std::set<std::uint64_t>& done);

// write_journal in two steps, for a caller that has the chunks it lists to get on the disk first:
// prepare_journal writes and syncs the new journal beside the current one (nullptr when that fails),
// put_journal_in_place renames it over the current one and syncs the folder, unless the caller syncs it
// later. A prepared journal that is dropped instead leaves the current one as it was. Failures are
// dropped, as write_journal's are.
std::unique_ptr<fs::PendingReplace> prepare_journal(const std::filesystem::path& install_dir,
                                                    std::string_view manifest_path, std::string_view sha256,
                                                    const std::set<std::uint64_t>& done);
void put_journal_in_place(fs::PendingReplace& journal, fs::FolderSync sync = fs::FolderSync::Now);

// Removes the journal of `manifest_path`; a missing one or a failure is ignored.
void remove_journal(const std::filesystem::path& install_dir, std::string_view manifest_path);

}  // namespace vexo::library
