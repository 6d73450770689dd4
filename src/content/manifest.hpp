// Release manifests: one release of one title for one platform, its files and each file's chunks, read
// from the content network and checked against the channel pointer that names them.
#pragma once

#include "content/channel_pointer.hpp"
#include "content/chunk.hpp"
#include "content/content_sources.hpp"
#include "support/json/record.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vexo::content {

struct File {
  std::string path{};  // inside the install folder; the library checks where it leads
  std::uint64_t size = 0;
  std::string sha256{};
  bool executable = false;
  std::vector<Chunk> chunks{};  // in file order, each at the sum of the sizes before it
};

struct Manifest {
  std::uint32_t schema = 0;
  std::string title{};
  std::string version{};
  std::string created_at{};  // carried, never read
  std::string platform{};    // empty: any platform
  std::string executable{};
  std::vector<std::string> args{};
  std::uint64_t total_size = 0;
  std::uint64_t download_size = 0;
  std::vector<File> files{};
};

constexpr auto json_enum(std::type_identity<Compression>) {
  return json::variants<Compression>({{Compression::None, "none"}, {Compression::Zstd, "zstd"}});
}

constexpr auto json_record(std::type_identity<Chunk>) {
  using namespace vexo::json;
  return record("Chunk", field("hash", &Chunk::hash), field("size", &Chunk::size),
                field("stored_size", &Chunk::stored_size), field("compression", &Chunk::compression));
}

constexpr auto json_record(std::type_identity<File>) {
  using namespace vexo::json;
  return record("File", field("path", &File::path), field("size", &File::size),
                field("sha256", &File::sha256), field("executable", &File::executable),
                field("chunks", &File::chunks));
}

constexpr auto json_record(std::type_identity<Manifest>) {
  using namespace vexo::json;
  return record("Manifest", field("schema", &Manifest::schema), field("title", &Manifest::title),
                field("version", &Manifest::version), field("created_at", &Manifest::created_at),
                field("platform", &Manifest::platform), field("executable", &Manifest::executable),
                field("args", &Manifest::args), field("total_size", &Manifest::total_size),
                field("download_size", &Manifest::download_size), field("files", &Manifest::files));
}

// Manifests list every chunk of a release: a terabyte in 1 MiB chunks takes about 125 MiB. The
// bound is there only so that no reply can exhaust memory; a body past it is refused.
inline constexpr std::uint64_t max_manifest_body = std::uint64_t{256} << 20;

// Fails with "{path} in {title} {version} is {size} bytes, but its chunks add up to {sum}" for the
// first file whose chunk sizes do not add up to its size: such a file could never be staged whole.
void check_file_sizes(const Manifest& manifest);

// The body as received, checked against the pointer's manifest_sha256 (when it has one), decoded
// strictly, then checked for its schema, its platform and its files' sizes.
Manifest read_manifest(std::string_view body, const ChannelPointer& pointer);

// The manifest the pointer names, resolved with content_url and read once with content_get, then
// read_manifest.
boost::asio::awaitable<Manifest> fetch_manifest(const Content& content, ChannelPointer pointer);

}  // namespace vexo::content
