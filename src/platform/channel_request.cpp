#include "platform/channel_request.hpp"

#include "account/service_error.hpp"
#include "platform/release_format.hpp"
#include "support/error.hpp"
#include "support/http/client.hpp"
#include "support/http/gathered_reply.hpp"
#include "support/json/json.hpp"
#include "support/log.hpp"
#include "support/text.hpp"

#include <fmt/format.h>

#include <atomic>
#include <memory>
#include <utility>

namespace vexo::platform {
namespace {

constexpr int not_found = 404;

// The outcome of a 404: either the service does not know the title (ask the content network) or it
// says that nothing is published on the channel.
std::optional<nlohmann::json> read_not_found(std::string_view body, std::string_view channel) {
  if (body.find("unknown_title") != std::string_view::npos) return std::nullopt;
  auto message = account::decode_service_error(body);
  if (message.ok() && !message.value().empty()) throw missing_error(std::move(message).value());
  throw missing_error(fmt::format("nothing has been published on {}", channel));
}

}  // namespace

std::string channel_pointer_url(std::string_view service_base, std::string_view title,
                                std::string_view channel) {
  return fmt::format("{}/v1/titles/{}/channels/{}", service_base, text::checked_path_segment(title),
                     text::checked_path_segment(channel));
}

boost::asio::awaitable<std::optional<nlohmann::json>> request_channel_pointer(
    http::Client& client, std::string service_base, std::string title, std::string channel,
    std::optional<std::string> session_token) {
  const std::string url = channel_pointer_url(service_base, title, channel);
  auto request = http::ClientRequest::get(
      fmt::format("{}?platform={}", url, text::percent_encode_segment(platform_id())));
  if (session_token) request.headers.add("Authorization", "Bearer " + *session_token);
  http::GatheredReply received =
      co_await http::gather_reply(client, std::move(request), max_channel_pointer_body, "the answer");
  std::optional<Error>& failure = received.failure;
  const int status = received.status;
  if (failure) {
    if (failure->is(ErrorKind::Cancelled) || http::is_success(status)) throw std::move(*failure);
    if (status == 0) {
      log::debug(log::target::platform, "the service did not answer for the channel pointer",
                 {{"url", url}, {"err", failure->text()}});
      co_return std::nullopt;
    }
    // A refusal whose body could not be read counts as one with an empty body.
    received.body.clear();
  }
  if (status == not_found) co_return read_not_found(received.body, channel);
  if (!http::is_success(status)) {
    log::debug(log::target::platform, "the service could not answer for the channel pointer",
               {{"url", url}, {"status", status}});
    co_return std::nullopt;
  }
  co_return json::read<nlohmann::json>(received.body, {.duplicates = json::DuplicateKeys::LastWins})
      .value_or_throw();
}

}  // namespace vexo::platform
