/*
 * Generates releases of three built-in titles on disk and packs them into the in-memory state that
 * the routes serve. For each channel publish_demo_titles has make_release_folder write a fresh
 * folder, then hands it to pack_release, which delivers its output through the sink into
 * state.objects and returns the channel pointer. The pictures and the catalogue entry follow per
 * title, and the catalogue is serialised once at the end. The file contents depend only on the
 * title, the version and the given game program, so each start produces the same folders.
 */
#include "tools/devservice/demo_titles.hpp"

#include <fmt/format.h>

#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "content/channel_pointer.hpp"
#include "tools/devkit/release_pack.hpp"
#include "tools/devservice/title_art.hpp"

namespace vexo::devservice {

namespace {

namespace stdfs = std::filesystem;

struct DemoTitle {
  std::string id;
  std::string name;
  std::string blurb;
  std::vector<std::string> channels;
};

// The ids serve as keys in folders, object paths and pointers; the notices and the friends script
// also name them. Each channel listed becomes one release.
const std::vector<DemoTitle> demo_titles = {
    {"starfall", "Starfall", "Fly a small ship through a field of falling stars.", {"stable", "beta"}},
    {"tidebound", "Tidebound", "A harbour town, its tides and the boats that wait for them.", {"stable"}},
    {"emberkeep", "Emberkeep", "Keep the last fire of the valley burning through winter.", {"stable"}},
};

// Lets callers name a file in a folder that does not exist yet. A failed open also ends in the
// exception, since a write on a failed stream leaves it failed.
void write_file(const stdfs::path& path, std::string_view bytes) {
  stdfs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("write " + path.string());
}

// Text that compresses well (zstd chunks) and noise that does not (stored chunks).
std::string level_text(const std::string& title, int lines) {
  std::string text;
  for (int i = 0; i < lines; ++i)
    text += fmt::format("{} level line {:05}: sky, sea, stone, ember\n", title, i);
  return text;
}

std::string noise(std::size_t size, std::uint32_t seed) {
  // A fixed seed gives the same bytes at each start, as the standard defines the generator's
  // sequence.
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (auto& b : bytes) b = static_cast<char>(random() & 0xff);
  return bytes;
}

void make_release_folder(const stdfs::path& folder, const DemoTitle& title, const std::string& version,
                         const stdfs::path& game) {
  // A leftover folder would make copy_file fail, and old files would end up in the pack.
  stdfs::remove_all(folder);
  stdfs::create_directories(folder / "bin");
  stdfs::copy_file(game, folder / "bin/demogame");
  stdfs::permissions(folder / "bin/demogame", stdfs::perms::owner_all | stdfs::perms::group_read |
                                                  stdfs::perms::group_exec | stdfs::perms::others_read |
                                                  stdfs::perms::others_exec);
  // The demo game reads which title it is from here.
  write_file(folder / "title.txt", title.id + "\n");
  write_file(folder / "README.txt", fmt::format("{} {}\n{}\n", title.name, version, title.blurb));
  write_file(folder / "data/levels.txt", level_text(title.id, 3000));
  // The seed is the id's length, 8 for starfall, so its stable and beta releases carry the same
  // textures.
  write_file(folder / "data/textures.bin", noise(300 * 1024, static_cast<std::uint32_t>(title.id.size())));
  if (version != "1.0.0")
    write_file(folder / "data/changes.txt", "New in " + version + ": brighter stars.\n");
}

}  // namespace

void publish_demo_titles(DevState& state, const stdfs::path& root, const stdfs::path& game) {
  // Assigning the view copies the bytes into the map, so they do not depend on the packer's
  // buffer; a path sent twice keeps the last.
  auto sink = [&state](const std::string& path, std::string_view bytes) { state.objects[path] = bytes; };
  nlohmann::json titles = nlohmann::json::array();
  for (const auto& title : demo_titles) {
    for (const auto& channel : title.channels) {
      const std::string version = channel == "beta" ? "1.1.0" : "1.0.0";
      const stdfs::path folder = root / fmt::format("{}-{}", title.id, channel);
      make_release_folder(folder, title, version, game);
      devkit::ReleaseOptions options;
      options.title = title.id;
      options.version = version;
      options.channel = channel;
      // Must name the file make_release_folder copies.
      options.executable = "bin/demogame";
      auto release = devkit::pack_release(folder, options, sink);
      state.pointers[title.id + "/" + channel] = release.pointer_json;
    }
    state.titles.insert(title.id);
    for (const auto& [file, kind] : {std::pair{"icon", ArtKind::icon}, std::pair{"cover", ArtKind::cover},
                                     std::pair{"background", ArtKind::background}}) {
      // These keys must equal the icon, cover and background paths in the entry below;
      // catalog_path_route finds them under "/content/".
      state.objects[fmt::format("titles/{}/{}.svg", title.id, file)] = title_art(title.id, title.name, kind);
    }
    titles.push_back({{"id", title.id},
                      {"name", title.name},
                      {"publisher", "Vexo Demo Studio"},
                      {"blurb", title.blurb},
                      {"channels", title.channels},
                      {"icon", fmt::format("titles/{}/icon.svg", title.id)},
                      {"cover", fmt::format("titles/{}/cover.svg", title.id)},
                      {"background", fmt::format("titles/{}/background.svg", title.id)}});
  }
  state.catalog_body = nlohmann::json{{"schema", 1}, {"titles", titles}}.dump();
  // The content network's probe object.
  state.objects["catalog.json"] = state.catalog_body;
}

}  // namespace vexo::devservice
