#include "content/content.hpp"

#include <utility>

namespace vexo::content {

Content::Content(std::shared_ptr<http::Client> client, std::shared_ptr<async::RwLock<config::Config>> config,
                 std::shared_ptr<ContentEndpoints> endpoints)
    : client(std::move(client)), config(std::move(config)), endpoints(std::move(endpoints)) {}

boost::asio::awaitable<std::optional<std::string>> configured_content_base(Content& content) {
  auto config = co_await content.config->read();
  co_return config::configured_content_base(*config);
}

}  // namespace vexo::content
