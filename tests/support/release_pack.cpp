#include "tests/support/release_pack.hpp"

#include <sys/stat.h>
#include <zstd.h>

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <stdexcept>
#include <utility>

#include "content/chunk.hpp"
#include "support/crypto.hpp"
#include "support/fs.hpp"
#include "support/json/json.hpp"
#include "tests/support/fake_service.hpp"

namespace vexo::testkit {
namespace {

namespace stdfs = std::filesystem;

std::vector<std::pair<std::string, stdfs::path>> files_under(const stdfs::path& folder) {
  std::vector<std::pair<std::string, stdfs::path>> out;
  for (const auto& entry : stdfs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    out.emplace_back(entry.path().lexically_relative(folder).generic_string(), entry.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string compress(std::string_view bytes, int level) {
  std::string out(ZSTD_compressBound(bytes.size()), '\0');
  const std::size_t n = ZSTD_compress(out.data(), out.size(), bytes.data(), bytes.size(), level);
  if (ZSTD_isError(n)) throw std::runtime_error(ZSTD_getErrorName(n));
  out.resize(n);
  return out;
}

bool owner_executable(const stdfs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IXUSR) != 0;
}

}  // namespace

PackedRelease pack_release(const stdfs::path& folder, const ReleaseOptions& options, const ObjectSink& sink) {
  PackedRelease release;
  release.options = options;
  content::Manifest& manifest = release.manifest;
  manifest.schema = 1;
  manifest.title = options.title;
  manifest.version = options.version;
  manifest.created_at = "2026-01-01T00:00:00Z";
  manifest.executable = options.executable;

  std::set<std::string> stored;
  std::string buffer(options.chunk_size, '\0');
  for (const auto& [relative, path] : files_under(folder)) {
    content::File file{.path = relative};
    file.executable = owner_executable(path);
    crypto::Sha256 whole;
    std::ifstream in(path, std::ios::binary);
    for (;;) {
      in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
      const auto got = static_cast<std::size_t>(in.gcount());
      if (got == 0) break;
      std::string_view piece(buffer.data(), got);
      whole.update(piece);
      content::Chunk chunk{crypto::sha256_hex(piece), got, got, content::Compression::None};
      std::string packed;
      if (!options.store_only) {
        packed = compress(piece, options.zstd_level);
        if (packed.size() < got) chunk.compression = content::Compression::Zstd;
      }
      std::string_view body =
          chunk.compression == content::Compression::Zstd ? std::string_view(packed) : piece;
      chunk.stored_size = body.size();
      const std::string object = content::chunk_path(chunk);
      if (stored.insert(object).second) {
        sink(object, body);
        manifest.download_size += chunk.stored_size;
      }
      file.size += got;
      file.chunks.push_back(std::move(chunk));
      if (got < buffer.size()) break;
    }
    file.sha256 = whole.finish_hex();
    manifest.total_size += file.size;
    manifest.files.push_back(std::move(file));
  }

  publish_manifest(release, sink);
  return release;
}

void publish_manifest(PackedRelease& release, const ObjectSink& sink) {
  const ReleaseOptions& options = release.options;
  release.manifest_json = json::write_compact(release.manifest);
  release.manifest_path = fmt::format("titles/{}/manifests/{}.json", options.title, options.version);
  sink(release.manifest_path, release.manifest_json);

  content::ChannelPointer& pointer = release.pointer;
  pointer.schema = 1;
  pointer.title = options.title;
  pointer.channel = options.channel;
  pointer.version = options.version;
  pointer.manifest = release.manifest_path;
  pointer.manifest_sha256 = crypto::sha256_hex(release.manifest_json);
  pointer.updated_at = release.manifest.created_at;
  release.pointer_json = json::write_compact(pointer);
  for (const auto& path : content::channel_pointer_paths(options.title, options.channel)) {
    sink(path, release.pointer_json);
  }
}

std::vector<std::string> PackedRelease::chunk_paths() const {
  std::set<std::string> paths;
  for (const auto& file : manifest.files)
    for (const auto& chunk : file.chunks) paths.insert(content::chunk_path(chunk));
  return {paths.begin(), paths.end()};
}

nlohmann::json PackedRelease::catalog_entry() const {
  return {{"id", options.title}, {"name", options.title}, {"channels", {options.channel}}};
}

std::string catalog_body(const std::vector<const PackedRelease*>& releases) {
  nlohmann::json titles = nlohmann::json::array();
  for (const auto* release : releases) titles.push_back(release->catalog_entry());
  return nlohmann::json{{"schema", 1}, {"titles", titles}}.dump();
}

ObjectSink ReleaseStore::sink() {
  return [objects = objects_](const std::string& path, std::string_view bytes) {
    std::lock_guard lock(objects->mutex);
    objects->bytes[path] = std::string(bytes);
  };
}

PackedRelease ReleaseStore::pack(const stdfs::path& folder, const ReleaseOptions& options) {
  return pack_release(folder, options, sink());
}

void ReleaseStore::serve(testing::FakeService& service, const std::string& prefix, ReplyFilter filter) {
  service.on_prefix(
      "GET", prefix + "/",
      [objects = objects_, prefix, filter = std::move(filter)](const testing::RecordedRequest& r) {
        const std::string path = r.path.substr(prefix.size() + 1);
        testing::Reply reply = testing::Reply::text(404, "not found");
        {
          std::lock_guard lock(objects->mutex);
          if (auto found = objects->bytes.find(path); found != objects->bytes.end()) {
            reply = testing::Reply{};
            reply.status = 200;
            reply.headers.add("Content-Type", "application/octet-stream");
            reply.body = found->second;
          }
        }
        if (filter) filter(path, reply);
        return reply;
      });
}

void ReleaseStore::serve_pointer(testing::FakeService& service, const PackedRelease& release) {
  service.on("GET", fmt::format("/v1/titles/{}/channels/{}", release.options.title, release.options.channel),
             testing::Reply::json(200, release.pointer_json));
}

bool ReleaseStore::has(const std::string& path) const {
  std::lock_guard lock(objects_->mutex);
  return objects_->bytes.contains(path);
}

std::size_t ReleaseStore::object_count() const {
  std::lock_guard lock(objects_->mutex);
  return objects_->bytes.size();
}

ObjectSink folder_sink(const stdfs::path& root) {
  return [root](const std::string& path, std::string_view bytes) {
    const auto target = root / path;
    stdfs::create_directories(target.parent_path());
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("write " + target.string());
  };
}

std::map<std::string, std::string> read_tree(const stdfs::path& folder, bool skip_metadata) {
  std::map<std::string, std::string> out;
  for (const auto& [relative, path] : files_under(folder)) {
    if (skip_metadata && (relative == ".vexo" || relative.starts_with(".vexo/"))) continue;
    out[relative] = fs::read_file(path);
  }
  return out;
}

}  // namespace vexo::testkit
