// The content endpoint selector: which hosts of the content network serve content, best first.
// It fetches the service's list only when a reader needs endpoints and the list is stale,
// probes every endpoint once, orders them, and moves an endpoint that keeps failing to the back.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "content/endpoint_list.hpp"
#include "support/async/clock.hpp"
#include "support/async/rw_lock.hpp"
#include "support/http/client.hpp"

namespace vexo::content {

struct RankedEndpoint {
  std::string url;
  std::string region;
  std::int32_t weight = 100;
  std::optional<async::Clock::Duration> latency;  // absent: the probe got no reply
  std::uint32_t failures = 0;                     // consecutive download failures

  bool operator==(const RankedEndpoint&) const = default;
};

struct EndpointState {
  std::vector<RankedEndpoint> entries;  // best first
  std::string probe;
  async::Clock::Duration ttl{};
  std::optional<async::Clock::TimePoint> fetched_at;
};

inline constexpr std::chrono::seconds default_endpoint_ttl{3600};
inline constexpr std::chrono::seconds failed_first_fetch_ttl{60};
inline constexpr std::chrono::seconds endpoint_list_timeout{10};
inline constexpr std::chrono::seconds probe_timeout{4};
// Every endpoint of a list is probed at once, so a refresh lasts one probe however many there are;
// this bound, far above any real list, only keeps a runaway one from opening thousands of sockets.
inline constexpr std::size_t max_parallel_probes = 256;
// Consecutive failures after which an endpoint goes to the back.
inline constexpr std::uint32_t demote_after_failures = 3;

// Stale when never fetched, or when more than the smaller of ttl and an hour has passed.
bool endpoints_stale(const EndpointState& state, async::Clock::TimePoint now);

// The probe address: the url, "/", and the probe path without its leading "/".
std::string probe_url(const Endpoint& endpoint, std::string_view probe);

// Best first: answered before unanswered, then smaller latency, then (unanswered only) larger
// weight; ties keep the service's order.
void order_endpoints(std::vector<RankedEndpoint>& entries);

// GETs the probe address (4 s, body never read) and times the reply's head on the clock.
boost::asio::awaitable<RankedEndpoint> probe_endpoint(http::Client& client, async::Clock& clock,
                                                      const Endpoint& endpoint, std::string probe);

// Takes the entry at `position` out of `entries` and hands it back.
RankedEndpoint demote_endpoint(std::vector<RankedEndpoint>& entries, std::size_t position);

class ContentEndpoints {
 public:
  // Both bases lose every trailing "/". No network work; the state starts empty and stale.
  ContentEndpoints(std::string service_base, std::string builtin_base, std::shared_ptr<http::Client> client,
                   async::Clock& clock);
  ContentEndpoints(const ContentEndpoints&) = delete;
  ContentEndpoints& operator=(const ContentEndpoints&) = delete;

  // Fetches, probes and orders the list when it is stale. Never fails: a failed fetch is
  // logged and the previous list stays.
  boost::asio::awaitable<void> refresh_endpoints();
  // The first entry's url, or the built-in base while there are none.
  boost::asio::awaitable<std::string> best_endpoint_url();
  // Every entry's url in order, or the built-in base alone while there are none.
  boost::asio::awaitable<std::vector<std::string>> endpoint_urls();
  // One more failure of the entry whose url is `base` exactly; at the third it goes to the back.
  boost::asio::awaitable<void> record_endpoint_failure(std::string base);
  // The entry whose url is `base` exactly starts counting from 0 again, in its place.
  boost::asio::awaitable<void> record_endpoint_success(std::string base);

  const std::string& service_base() const { return service_base_; }
  const std::string& builtin_base() const { return builtin_base_; }
  // The clock the selector times probes and staleness on; chunk fetching pauses on it too.
  async::Clock& clock() const { return clock_; }
  // A copy of the state, for diagnostics and tests.
  boost::asio::awaitable<EndpointState> snapshot();

 private:
  // The list, probed and ordered; throws on a fetch or decode failure.
  boost::asio::awaitable<std::vector<RankedEndpoint>> fetch_and_probe(std::string& probe,
                                                                      async::Clock::Duration& ttl);

  const std::string service_base_;
  const std::string builtin_base_;
  const std::shared_ptr<http::Client> client_;
  async::Clock& clock_;
  async::RwLock<EndpointState> state_;
};

}  // namespace vexo::content
