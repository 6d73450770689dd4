// The release packer's objects served from the loopback fake service.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "tools/devkit/release_pack.hpp"

namespace vexo::testkit {
class FakeService;
struct Reply;
}  // namespace vexo::testkit

namespace vexo::testkit {

using devkit::catalog_body;
using devkit::folder_sink;
using devkit::ObjectSink;
using devkit::pack_release;
using devkit::PackedRelease;
using devkit::publish_manifest;
using devkit::read_tree;
using devkit::ReleaseOptions;

// Objects in memory, served from a fake service under a path prefix, with every GET counted.
class ReleaseStore {
 public:
  ObjectSink sink();
  PackedRelease pack(const std::filesystem::path& folder, const ReleaseOptions& options);

  // Changes a reply of serve() before it goes out (faults of one content base, for instance); it is
  // given the object path and runs on the fake's thread.
  using ReplyFilter = std::function<void(const std::string& path, vexo::testkit::Reply& reply)>;

  // Serves GET {prefix}/{object path} for every object packed so far or later (404 for others).
  void serve(vexo::testkit::FakeService& service, const std::string& prefix, ReplyFilter filter = {});
  // The channel pointer of `release` on the service's route, as the service itself answers it.
  static void serve_pointer(vexo::testkit::FakeService& service, const PackedRelease& release);

  bool has(const std::string& path) const;
  std::size_t object_count() const;

 private:
  struct Objects {
    std::mutex mutex;
    std::map<std::string, std::string> bytes;
  };
  std::shared_ptr<Objects> objects_ = std::make_shared<Objects>();
};

}  // namespace vexo::testkit
