#include "content/channel_pointer.hpp"

#include "platform/channel_request.hpp"
#include "platform/platform.hpp"
#include "platform/release_format.hpp"
#include "support/error.hpp"
#include "support/json/json.hpp"
#include "support/text.hpp"

#include <fmt/format.h>

#include <optional>
#include <utility>

namespace vexo::content {

ChannelPointer decode_channel_pointer(std::string_view bytes) {
  return json::read_or_throw<ChannelPointer>(bytes);
}

ChannelPointer channel_pointer_from_document(const nlohmann::json& document) {
  return json::from_value<ChannelPointer>(document).value_or_throw();
}

ChannelPointer validate_channel_pointer(ChannelPointer pointer, std::string_view title,
                                        std::string_view channel) {
  platform::check_schema(pointer.schema, "channel pointer");
  if (pointer.version.empty() || pointer.manifest.empty()) {
    throw Error::format("the {} channel for {} does not name a release", channel, title);
  }
  if (!platform::check_platform(pointer.platform)) {
    throw Error::format("the {} channel for {} points at a {} release; this is {}", channel, title,
                        pointer.platform, platform::platform_id());
  }
  return pointer;
}

std::array<std::string, 2> channel_pointer_paths(std::string_view title, std::string_view channel) {
  const std::string t = text::checked_path_segment(title);
  const std::string c = text::checked_path_segment(channel);
  return {fmt::format("titles/{}/channels/{}/{}.json", t, c, platform::platform_file_id()),
          fmt::format("titles/{}/channels/{}.json", t, c)};
}

boost::asio::awaitable<ChannelPointer> fetch_channel_pointer(const Content& content,
                                                             platform::Platform& platform, std::string title,
                                                             std::string channel) {
  const std::string read_context = fmt::format("read the {} channel for {}", channel, title);
  // Refused names never reach the service or the content network.
  const auto paths = with_context(read_context, [&] { return channel_pointer_paths(title, channel); });

  std::optional<nlohmann::json> document;
  try {
    document = co_await platform::request_channel_pointer(platform, title, channel);
  } catch (...) {
    // A cancel aborts the service's reply; the error still says which read it ended.
    Error failure = Error::from_current();
    if (failure.is(ErrorKind::Cancelled)) throw std::move(failure).context(read_context);
    throw;
  }
  if (document) {
    auto pointer = with_context(fmt::format("decode the {} channel for {}", channel, title),
                                [&] { return channel_pointer_from_document(*document); });
    co_return validate_channel_pointer(std::move(pointer), title, channel);
  }

  std::optional<Error> missing;
  for (const auto& path : paths) {
    const std::string url = co_await content_url(content, path);
    std::string body;
    try {
      body = co_await content_get(content, url, platform::max_channel_pointer_body);
    } catch (...) {
      Error failure = Error::from_current();
      if (!failure.is(ErrorKind::Missing)) throw std::move(failure).context(read_context);
      missing = std::move(failure);
      continue;
    }
    auto pointer = with_context(read_context, [&] {
      return with_context(fmt::format("decode {}", url), [&] { return decode_channel_pointer(body); });
    });
    co_return validate_channel_pointer(std::move(pointer), title, channel);
  }
  throw std::move(*missing).context(read_context);
}

}  // namespace vexo::content
