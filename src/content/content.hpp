// The content-delivery holder: it owns no state besides the client, the shared configuration
// and the endpoint selector.
#pragma once

#include "config/config.hpp"
#include "content/endpoints.hpp"
#include "support/async/rw_lock.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>

namespace vexo::http {
class Client;
}

namespace vexo::content {

struct Content {
  Content(std::shared_ptr<http::Client> client, std::shared_ptr<async::RwLock<config::Config>> config,
          std::shared_ptr<ContentEndpoints> endpoints);

  const std::shared_ptr<http::Client> client;
  const std::shared_ptr<async::RwLock<config::Config>> config;
  const std::shared_ptr<ContentEndpoints> endpoints;
};

// content_base of the configuration, or nothing when it is exactly the built-in base. The
// configuration's read lock is held only for the copy.
boost::asio::awaitable<std::optional<std::string>> configured_content_base(Content& content);

}  // namespace vexo::content
