// Packs a folder into a release the launcher can install: the folder's files cut into chunks (zstd
// when that makes them smaller, stored otherwise), the manifest, the channel pointer naming it by its
// digest, and the catalogue entry. The content network's objects go to a sink, so a release can live
// in memory for a fake service or on disk for a web server.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "content/channel_pointer.hpp"
#include "content/manifest.hpp"

namespace vexo::testing {
class FakeService;
struct Reply;
}  // namespace vexo::testing

namespace vexo::testkit {

struct ReleaseOptions {
  std::string title = "t1";
  std::string version = "1.0.0";
  std::string channel = "stable";
  std::string executable;  // the release's program, a path inside the folder
  std::uint64_t chunk_size = 64 * 1024;
  int zstd_level = 3;
  bool store_only = false;  // every chunk stored as it is
};

// Content path (relative to a content base) and the object's bytes.
using ObjectSink = std::function<void(const std::string& path, std::string_view bytes)>;

struct PackedRelease {
  ReleaseOptions options;
  content::Manifest manifest;
  std::string manifest_path;  // "titles/{title}/manifests/{version}.json"
  std::string manifest_json;
  content::ChannelPointer pointer;
  std::string pointer_json;

  // The paths the launcher fetches a chunk at, one per distinct chunk.
  std::vector<std::string> chunk_paths() const;
  // The catalogue entry: {"id","name","channels":[channel]}.
  nlohmann::json catalog_entry() const;
};

// Every regular file under `folder` (paths "/"-separated, in byte order), cut at chunk_size; a file
// with an execute bit for its owner is marked executable. Each distinct chunk, the manifest and the
// channel pointer (at both of the content network's pointer paths) go to `sink` once.
PackedRelease pack_release(const std::filesystem::path& folder, const ReleaseOptions& options,
                           const ObjectSink& sink);

// Writes the manifest as it stands now (after a test changed it) and a channel pointer naming it.
void publish_manifest(PackedRelease& release, const ObjectSink& sink);

// {"schema":1,"titles":[...]} of the releases' entries.
std::string catalog_body(const std::vector<const PackedRelease*>& releases);

// Objects in memory, served from a fake service under a path prefix, with every GET counted.
class ReleaseStore {
 public:
  ObjectSink sink();
  PackedRelease pack(const std::filesystem::path& folder, const ReleaseOptions& options);

  // Changes a reply of serve() before it goes out (faults of one content base, for instance); it is
  // given the object path and runs on the fake's thread.
  using ReplyFilter = std::function<void(const std::string& path, testing::Reply& reply)>;

  // Serves GET {prefix}/{object path} for every object packed so far or later (404 for others).
  void serve(testing::FakeService& service, const std::string& prefix, ReplyFilter filter = {});
  // The channel pointer of `release` on the service's route, as the service itself answers it.
  static void serve_pointer(testing::FakeService& service, const PackedRelease& release);

  bool has(const std::string& path) const;
  std::size_t object_count() const;

 private:
  struct Objects {
    std::mutex mutex;
    std::map<std::string, std::string> bytes;
  };
  std::shared_ptr<Objects> objects_ = std::make_shared<Objects>();
};

// Writes each object as a file under `root`, its folders created as needed.
ObjectSink folder_sink(const std::filesystem::path& root);

// Every regular file under `folder` with its bytes, keyed by its "/"-separated path; for comparing trees.
std::map<std::string, std::string> read_tree(const std::filesystem::path& folder, bool skip_metadata = true);

}  // namespace vexo::testkit
