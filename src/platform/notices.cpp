#include "platform/notices.hpp"

#include "account/account.hpp"
#include "platform/platform.hpp"
#include "support/error.hpp"
#include "support/http/client.hpp"
#include "support/json/json.hpp"
#include "support/log.hpp"

#include <atomic>
#include <memory>
#include <utility>

namespace vexo::platform {

std::optional<Notices> decode_notices(std::string_view body) {
  auto decoded = json::read<Notices>(body);
  if (!decoded.ok()) return std::nullopt;
  return std::move(decoded).value();
}

std::string serialize_notices(const Notices& notices) { return json::write_compact(notices); }

boost::asio::awaitable<Notices> fetch_notices(Platform& platform) {
  const std::string url = platform.service_url + "/v1/notices";
  auto request = http::ClientRequest::get(url);
  if (std::optional<account::SignedInAccount> signed_in =
          co_await account::current_account(*platform.account)) {
    request.headers.add("Authorization", "Bearer " + signed_in->session_token);
    // The token must not follow a redirect to a host that was never asked.
    request.same_origin_redirects = true;
  }

  // Shared with the callbacks, which run on the client's own thread.
  struct Received {
    std::atomic<int> status{0};
    std::string body;
  };
  auto received = std::make_shared<Received>();
  request.on_head = [received](const http::ResponseHead& head) {
    received->status.store(head.status);
    return head.ok();  // a refusal's body is not read
  };
  request.on_body = [received](std::string_view piece) {
    if (piece.size() > max_notices_body - received->body.size()) {
      throw Error::format("the notices are larger than {} bytes", max_notices_body);
    }
    received->body.append(piece);
    return true;
  };

  std::optional<Error> failure;
  try {
    co_await platform.client->request(std::move(request));
  } catch (...) {
    failure = Error::from_current();
  }
  const int status = received->status.load();
  if (status == 0) {
    if (!failure) failure.emplace("the reply had no head");
    log::debug(log::target::platform, "the service did not answer for notices",
               {{"url", url}, {"err", failure->message()}});
    co_return Notices{};
  }
  if (!http::is_success(status)) {
    log::debug(log::target::platform, "no notices", {{"url", url}, {"status", http::status_text(status)}});
    co_return Notices{};
  }
  // A body cut short or too large, and one that is not a feed, are an empty feed without a word.
  if (failure) co_return Notices{};
  co_return decode_notices(received->body).value_or(Notices{});
}

}  // namespace vexo::platform
