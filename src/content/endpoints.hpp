// The content endpoint selector's holder. It starts knowing no endpoint; the first reader that
// needs one fills it, so building it does no network work.
#pragma once

#include "support/async/clock.hpp"
#include "support/async/rw_lock.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vexo::http {
class Client;
}

namespace vexo::content {

struct RankedEndpoint {
  std::string url;  // as the service gave it
  std::string region;
  std::int32_t weight = 100;
  std::optional<async::Clock::Duration> latency;  // none: the probe got no answer
  std::uint32_t failures = 0;                     // consecutive download failures
};

struct SelectorState {
  std::vector<RankedEndpoint> entries;  // best first
  std::string probe;                    // the probe path of the last successful fetch
  async::Clock::Duration ttl{0};
  std::optional<async::Clock::TimePoint> fetched_at;  // none: never fetched
};

struct ContentEndpoints {
  // Both bases lose every trailing "/".
  ContentEndpoints(std::shared_ptr<http::Client> client, std::string service_base, std::string builtin_base);

  const std::shared_ptr<http::Client> client;
  const std::string service_base;
  const std::string builtin_base;  // what readers fall back to while no endpoint is known
  async::RwLock<SelectorState> state;
};

}  // namespace vexo::content
