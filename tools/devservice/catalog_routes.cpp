// The catalogue and what hangs off it: channel pointers, the content network (under "/content" on
// the same port), the list of content endpoints, notices, player counts and game sessions.
#include <fmt/format.h>

#include <chrono>

#include "support/crypto.hpp"
#include "tools/devservice/routes.hpp"

namespace vexo::devservice {

namespace {

namespace asio = boost::asio;
using nlohmann::json;

// A request may come without a session; one that names a session the service does not know is refused.
bool refused(const DevState& state, const http::Request& request) {
  // bearer_valid has three results: nothing without a header, false for an unknown token, true for
  // a live one. Only false matches here. Negating the optional instead would ask whether the
  // header is missing.
  return bearer_valid(state, request) == std::optional<bool>(false);
}

// The same data on each request. The title ids repeat those in demo_titles.cpp, so a renamed title
// needs changing here too. One notice carries from and until where the others carry created_at.
json notices() {
  return {{"notices",
           {{{"id", "n-welcome"},
             {"title", "Welcome to the development service"},
             {"body", "Everything here is made up at start and forgotten at exit."},
             {"title_id", ""},
             {"level", "info"},
             {"created_at", "2026-12-01T09:00:00Z"}},
            {{"id", "n-beta"},
             {"title", "Starfall beta"},
             {"body", "The beta channel has a newer release; switch to it on the title's page."},
             {"title_id", "starfall"},
             {"level", "warning"},
             {"from", "2026-12-10T00:00:00Z"},
             {"until", "2027-01-10T00:00:00Z"}},
            {{"id", "n-maintenance"},
             {"title", "Emberkeep servers restart nightly"},
             {"body", "Play goes on; matches in progress at 03:00 UTC end."},
             {"title_id", "emberkeep"},
             {"level", "alert"},
             {"created_at", "2026-12-15T12:00:00Z"}}}},
          {"statuses",
           {{{"title_id", "starfall"}, {"state", "degraded"}, {"message", "Matchmaking is slow."}},
            {{"title_id", "tidebound"}, {"state", "degraded"}, {"message", "Leaderboards lag behind."}},
            {{"title_id", "emberkeep"},
             {"state", "down"},
             {"message", "Servers are restarting."},
             {"updated_at", "2026-12-16T03:00:00Z"}}}}};
}

// Counts that move with the clock, so the page shows them change.
json player_counts(const DevState& state) {
  // Counts steps of 30 seconds, not minutes: requests within the same half minute get the same
  // numbers.
  const auto minute =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count() /
      30;
  json playing = json::object();
  std::uint32_t total = 0;
  std::uint32_t n = 0;
  for (const auto& title : state.titles) {
    // Stays within 40 to 99. The factor grows by 5 per title, so the counts move differently: at
    // step 1000 the three titles get 7000 % 60 + 40 = 80, 12000 % 60 + 40 = 40 and 17000 % 60 + 40
    // = 60.
    const std::uint32_t count = 40 + static_cast<std::uint32_t>((minute * (7 + n * 5)) % 60);
    playing[title] = count;
    total += count;
    ++n;
  }
  // The players online exceed the sum of those playing by 120 to 159; at step 1000 that is 180 +
  // 120 + 0 = 300.
  return {{"playing", playing}, {"online", total + 120 + static_cast<std::uint32_t>(minute % 40)}};
}

}  // namespace

void add_catalog_routes(http::Router& router, const StatePtr& state) {
  router.add("GET", "/v1/catalog", [state](http::Request request) -> asio::awaitable<http::Response> {
    if (refused(*state, request)) co_return unauthorised();
    co_return http::Response::json(200, state->catalog_body);
  });
  // base_url is read when the request comes, so it may be set after the routes are added. The
  // probe is relative to the url: "/content/catalog.json" is the object publish_demo_titles
  // stores.
  router.add("GET", "/v1/content/endpoints", [state](http::Request) -> asio::awaitable<http::Response> {
    json list = {
        {"endpoints", {{{"url", state->base_url + "/content"}, {"region", "local"}, {"weight", 100}}}},
        {"probe", "catalog.json"},
        {"ttl", 3600}};
    co_return http::Response::json(200, list.dump());
  });
  router.add("GET", "/v1/notices", [state](http::Request request) -> asio::awaitable<http::Response> {
    if (refused(*state, request)) co_return unauthorised();
    co_return http::Response::json(200, notices().dump());
  });
  router.add("GET", "/v1/presence", [state](http::Request) -> asio::awaitable<http::Response> {
    co_return http::Response::json(200, player_counts(*state).dump());
  });
}

// Answers paths with a variable part. Nothing means that path and method fit none of them, while a
// known form with an unknown name gets its own 404.
std::optional<http::Response> catalog_path_route(DevState& state, const http::Request& request) {
  if (request.path.starts_with("/content/") && request.method == "GET") {
    // Drops the nine characters of "/content/": "/content/titles/starfall/icon.svg" looks up
    // "titles/starfall/icon.svg". The objects come from memory, and no session is asked for.
    auto found = state.objects.find(request.path.substr(9));
    if (found == state.objects.end()) return http::Response::text(404, "not found");
    http::Response reply;
    const bool picture = found->first.ends_with(".svg");
    const bool document = found->first.ends_with(".json");
    reply.headers.add("Content-Type", picture    ? "image/svg+xml"
                                      : document ? "application/json"
                                                 : "application/octet-stream");
    reply.body = found->second;
    return reply;
  }
  auto segments = path_segments(request.path, "/v1/titles/");
  if (!segments) return std::nullopt;
  const auto& s = *segments;
  if (s.size() == 3 && s[1] == "channels" && request.method == "GET") {
    if (refused(state, request)) return unauthorised();
    // The key has the form publish_demo_titles writes: "/v1/titles/starfall/channels/beta" reads
    // "starfall/beta".
    auto found = state.pointers.find(s[0] + "/" + s[2]);
    if (found == state.pointers.end())
      return http::Response::json_error(404, "not_found", fmt::format("{} has no channel {}", s[0], s[2]));
    return http::Response::json(200, found->second);
  }
  if (s.size() == 2 && s[1] == "session" && request.method == "POST") {
    // Stricter than refused(): a request without an Authorization header is turned away as well.
    if (bearer_valid(state, request) != std::optional<bool>(true)) return unauthorised();
    if (!state.titles.contains(s[0]))
      return http::Response::json_error(404, "not_found", fmt::format("no title {}", s[0]));
    fmt::print("game session issued for {}\n", s[0]);
    return http::Response::json(
        200, json{{"session_token", "gs-" + crypto::random_hex(16)}, {"title_id", s[0]}}.dump());
  }
  return std::nullopt;
}

}  // namespace vexo::devservice
