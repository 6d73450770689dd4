#include "tests/support/release_pack.hpp"

#include <fmt/format.h>

#include "tests/support/fake_service.hpp"

namespace vexo::testkit {

ObjectSink ReleaseStore::sink() {
  return [objects = objects_](const std::string& path, std::string_view bytes) {
    std::lock_guard lock(objects->mutex);
    objects->bytes[path] = std::string(bytes);
  };
}

PackedRelease ReleaseStore::pack(const std::filesystem::path& folder, const ReleaseOptions& options) {
  return pack_release(folder, options, sink());
}

void ReleaseStore::serve(vexo::testkit::FakeService& service, const std::string& prefix, ReplyFilter filter) {
  service.on_prefix(
      "GET", prefix + "/",
      [objects = objects_, prefix, filter = std::move(filter)](const vexo::testkit::RecordedRequest& r) {
        const std::string path = r.path.substr(prefix.size() + 1);
        vexo::testkit::Reply reply = vexo::testkit::Reply::text(404, "not found");
        {
          std::lock_guard lock(objects->mutex);
          if (auto found = objects->bytes.find(path); found != objects->bytes.end()) {
            reply = vexo::testkit::Reply{};
            reply.status = 200;
            reply.headers.add("Content-Type", "application/octet-stream");
            reply.body = found->second;
          }
        }
        if (filter) filter(path, reply);
        return reply;
      });
}

void ReleaseStore::serve_pointer(vexo::testkit::FakeService& service, const PackedRelease& release) {
  service.on("GET", fmt::format("/v1/titles/{}/channels/{}", release.options.title, release.options.channel),
             vexo::testkit::Reply::json(200, release.pointer_json));
}

bool ReleaseStore::has(const std::string& path) const {
  std::lock_guard lock(objects_->mutex);
  return objects_->bytes.contains(path);
}

std::size_t ReleaseStore::object_count() const {
  std::lock_guard lock(objects_->mutex);
  return objects_->bytes.size();
}

}  // namespace vexo::testkit
