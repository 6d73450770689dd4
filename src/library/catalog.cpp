#include "library/catalog.hpp"

#include "account/account.hpp"
#include "account/service_error.hpp"
#include "platform/platform.hpp"
#include "platform/release_format.hpp"
#include "support/error.hpp"
#include "support/http/client.hpp"
#include "support/http/gathered_reply.hpp"
#include "support/json/json.hpp"

#include <fmt/format.h>

#include <atomic>
#include <memory>
#include <optional>
#include <utility>

namespace vexo::library {

Catalog decode_catalog(std::string_view body) { return json::read_or_throw<Catalog>(body); }

std::string catalog_url(std::string_view service_base) { return fmt::format("{}/v1/catalog", service_base); }

boost::asio::awaitable<Catalog> read_catalog(platform::Platform& platform) {
  const std::string url = catalog_url(platform.service_url);
  auto request = http::ClientRequest::get(url);
  if (auto signed_in = co_await account::current_account(*platform.account)) {
    request.headers.add("Authorization", "Bearer " + signed_in->session_token);
  }
  http::GatheredReply received =
      co_await http::gather_reply(*platform.client, std::move(request), max_catalog_body, "the catalog");
  std::optional<Error>& failure = received.failure;
  const int status = received.status;
  if (failure) {
    // A refusal whose body could not be read counts as one with an empty body; a catalogue that did
    // not arrive whole is no catalogue.
    if (status == 0 || http::is_success(status) || failure->is(ErrorKind::Cancelled)) {
      throw std::move(*failure).with_context("read the catalog from {}", platform.service_url);
    }
    received.body.clear();
  }
  if (!http::is_success(status)) {
    auto message = account::decode_service_error(received.body);
    if (message.ok() && !message.value().empty()) throw Error(std::move(message).value());
    throw Error::format("HTTP {}", status);
  }
  auto catalog = json::read<Catalog>(received.body);
  if (!catalog) throw catalog.error().to_error().with_context("decode {}", url);
  platform::check_schema(catalog.value().schema, "catalog");
  co_return std::move(catalog).value();
}

}  // namespace vexo::library
