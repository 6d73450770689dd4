#include "library/manifest_paths.hpp"

#include "support/error.hpp"

#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace vexo::library {

namespace {

Error outside(std::string_view path) {
  return Error::format("the manifest names {}, which is outside the install directory", path);
}

bool is_metadata_name(std::string_view name) {
  constexpr std::string_view metadata = ".vexo";
  if (name.size() != metadata.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != metadata[i]) return false;
  }
  return true;
}

// The plain name components, in order, or the refusal.
std::vector<std::string_view> components(std::string_view path) {
  if (path.empty()) throw Error("the manifest contains a file with no path");
  auto separator = [](char c) { return c == '/' || c == '\\'; };
  // A leading separator is a root; two are a network share or a device namespace.
  if (separator(path.front())) throw outside(path);
  for (unsigned char c : path) {
    // A colon is a drive prefix at the start and a stream name anywhere else on the product's platform.
    if (c < 0x20 || c == 0x7f || c == ':') throw outside(path);
  }
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = start;
    while (end < path.size() && !separator(path[end])) ++end;
    std::string_view part = path.substr(start, end - start);
    if (part == "..") throw outside(path);
    if (!part.empty() && part != ".") {
      if (parts.empty() && is_metadata_name(part)) throw outside(path);
      parts.push_back(part);
    }
    start = end + 1;
  }
  // "." and "./" name the install folder itself: inside it, so not refused. No file can be written
  // over a folder nor unlinked in its place, so such an entry fails where it is used.
  return parts;
}

}  // namespace

std::filesystem::path check_manifest_path(const std::filesystem::path& install_dir, std::string_view path) {
  std::filesystem::path full = install_dir;
  for (std::string_view part : components(path)) full /= std::filesystem::path(std::string(part));
  return full;
}

std::string manifest_target(std::string_view path) {
  std::string target;
  for (std::string_view part : components(path)) {
    if (!target.empty()) target += '/';
    target += part;
  }
  return target;
}

void check_distinct_targets(const content::Manifest& manifest) {
  std::unordered_map<std::string, const std::string*> seen;
  for (const auto& file : manifest.files) {
    auto [at, inserted] = seen.emplace(manifest_target(file.path), &file.path);
    if (!inserted) {
      throw Error::format("the manifest names {} and {}, which are the same file", *at->second, file.path);
    }
  }
}

std::vector<std::string> dropped_paths(const std::vector<content::File>& old_files,
                                       const std::vector<content::File>& new_files) {
  std::unordered_set<std::string> kept;
  for (const auto& file : new_files) {
    try {
      kept.insert(manifest_target(file.path));
    } catch (const Error&) {
      // It names nothing inside the folder, so it keeps nothing there.
    }
  }
  std::vector<std::string> dropped;
  std::unordered_set<std::string> listed;
  for (const auto& file : old_files) {
    std::string target;
    try {
      target = manifest_target(file.path);
    } catch (const Error&) {
      continue;
    }
    if (!kept.contains(target) && listed.insert(target).second) dropped.push_back(file.path);
  }
  return dropped;
}

}  // namespace vexo::library
