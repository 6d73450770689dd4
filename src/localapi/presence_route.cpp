#include "localapi/presence_route.hpp"

#include <optional>
#include <utility>

#include "localapi/authorise.hpp"
#include "social/presence.hpp"
#include "support/text.hpp"

namespace vexo::localapi {
namespace {

const std::string_view no_title_message =
    "say which game this is: {\"title\": \"\u2026\", \"activity\": {\u2026}}";

}  // namespace

boost::asio::awaitable<http::Response> presence_handler(LocalApiState state, http::Request request) {
  auto read = read_presence_body(request.body);
  if (auto* refusal = std::get_if<http::Response>(&read)) co_return std::move(*refusal);
  auto& body = std::get<PresenceBody>(read);
  if (!authorise_request(request.headers, std::nullopt, *state.secret)) co_return unauthorised();

  std::string title(text::trim_white_space(body.title));
  if (title.empty()) co_return http::Response::json_error(400, "no_title", no_title_message);
  const bool accepted =
      co_await social::set_activity(*state.social, std::move(title), std::move(body.activity));
  if (!accepted) {
    co_return http::Response::json_error(409, "not_playing", "this launcher is not running that game");
  }
  co_return http::Response::json(200, R"({"status":"ok"})");
}

}  // namespace vexo::localapi
