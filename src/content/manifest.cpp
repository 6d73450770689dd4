#include "content/manifest.hpp"

#include "platform/release_format.hpp"
#include "support/crypto.hpp"
#include "support/error.hpp"
#include "support/json/json.hpp"

#include <fmt/format.h>

#include <limits>
#include <utility>

namespace vexo::content {

void check_file_sizes(const Manifest& manifest) {
  for (const File& file : manifest.files) {
    std::uint64_t sum = 0;
    bool overflow = false;
    for (const Chunk& chunk : file.chunks) {
      if (chunk.size > std::numeric_limits<std::uint64_t>::max() - sum) {
        overflow = true;
        break;
      }
      sum += chunk.size;
    }
    if (overflow) {
      throw Error::format("{} in {} {} is {} bytes, but its chunks add up to more than {}", file.path,
                          manifest.title, manifest.version, file.size,
                          std::numeric_limits<std::uint64_t>::max());
    }
    if (sum != file.size) {
      throw Error::format("{} in {} {} is {} bytes, but its chunks add up to {}", file.path, manifest.title,
                          manifest.version, file.size, sum);
    }
  }
}

Manifest read_manifest(std::string_view body, const ChannelPointer& pointer) {
  // Text comparison: a digest published in capitals never matches.
  if (!pointer.manifest_sha256.empty() && crypto::sha256_hex(body) != pointer.manifest_sha256) {
    throw Error::format("the manifest for {} {} does not match what the {} channel says it should be",
                        pointer.title, pointer.version, pointer.channel);
  }
  Manifest manifest =
      with_context("decode the release manifest", [&] { return json::read_or_throw<Manifest>(body); });
  platform::check_schema(manifest.schema, "manifest");
  if (!platform::check_platform(manifest.platform)) {
    throw Error::format("{} {} was built for {}; this is {}", manifest.title, manifest.version,
                        manifest.platform, platform::platform_id());
  }
  check_file_sizes(manifest);
  return manifest;
}

boost::asio::awaitable<Manifest> fetch_manifest(const Content& content, ChannelPointer pointer) {
  const std::string url = co_await content_url(content, pointer.manifest);
  std::string body;
  try {
    body = co_await content_get(content, url, max_manifest_body);
  } catch (...) {
    throw Error::from_current().with_context("read the manifest for {} {}", pointer.title, pointer.version);
  }
  co_return read_manifest(body, pointer);
}

}  // namespace vexo::content
