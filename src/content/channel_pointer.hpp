// Channel pointers: which release of a title a channel currently names, read from the service and,
// when the service cannot answer, from the content network, then checked.
#pragma once

#include "content/content_sources.hpp"
#include "support/json/record.hpp"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vexo::platform {
struct Platform;
}

namespace vexo::content {

struct ChannelPointer {
  std::uint32_t schema = 0;
  std::string title{};    // as published; not compared with the title asked for
  std::string channel{};  // as published; not compared with the channel asked for
  std::string version{};
  std::string platform{};  // empty: any platform
  std::string manifest{};  // a content path or an absolute http(s) URL
  std::string manifest_sha256{};
  std::string updated_at{};  // carried, never interpreted
};

constexpr auto json_record(std::type_identity<ChannelPointer>) {
  using namespace vexo::json;
  return record("ChannelPointer", field("schema", &ChannelPointer::schema),
                field("title", &ChannelPointer::title), field("channel", &ChannelPointer::channel),
                field("version", &ChannelPointer::version), field("platform", &ChannelPointer::platform),
                field("manifest", &ChannelPointer::manifest),
                field("manifest_sha256", &ChannelPointer::manifest_sha256),
                field("updated_at", &ChannelPointer::updated_at));
}

// A pointer file from the content network: one JSON document, a key given twice fails.
ChannelPointer decode_channel_pointer(std::string_view bytes);
// The service's document, already read whole, mapped onto the record.
ChannelPointer channel_pointer_from_document(const nlohmann::json& document);

// The schema, a release named (version and manifest), and the platform; the pointer comes back
// unchanged.
ChannelPointer validate_channel_pointer(ChannelPointer pointer, std::string_view title,
                                        std::string_view channel);

// Where the content network keeps the pointer, in the order it is tried: the platform's own file, then
// the plain one. Title and channel are each one percent-encoded segment; "", "." and ".." are refused.
std::array<std::string, 2> channel_pointer_paths(std::string_view title, std::string_view channel);

// The service first (platform::request_channel_pointer); when it cannot answer, the first of
// channel_pointer_paths that is there, each resolved with content_url and read with content_get.
// Nothing is cached: every read asks again.
boost::asio::awaitable<ChannelPointer> fetch_channel_pointer(const Content& content,
                                                             platform::Platform& platform, std::string title,
                                                             std::string channel);

}  // namespace vexo::content
