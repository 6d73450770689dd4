#include "content/endpoints.hpp"

#include <fmt/format.h>

#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <atomic>
#include <exception>
#include <utility>

#include "support/async/context.hpp"
#include "support/async/task_group.hpp"
#include "support/error.hpp"
#include "support/http/status.hpp"
#include "support/log.hpp"

namespace vexo::content {

namespace asio = boost::asio;

namespace {

std::string without_trailing_slashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

std::string latency_text(const std::optional<async::Clock::Duration>& latency) {
  if (!latency) return "none";
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(*latency).count();
  return fmt::format("{}.{:03}ms", micros / 1000, micros % 1000);
}

// Workers share this with the refresh that started them; they may outlive it only if that
// refresh is torn down while they run.
struct ProbeRun {
  std::vector<Endpoint> endpoints;
  std::string probe;
  std::vector<RankedEndpoint> results;
  std::size_t next = 0;  // touched only on the probe group's strand
};

asio::awaitable<void> probe_worker(std::shared_ptr<ProbeRun> run, std::shared_ptr<http::Client> client,
                                   async::Clock& clock) {
  while (run->next < run->endpoints.size()) {
    const std::size_t i = run->next++;
    run->results[i] = co_await probe_endpoint(*client, clock, run->endpoints[i], run->probe);
  }
}

asio::awaitable<std::vector<RankedEndpoint>> probe_all(std::shared_ptr<http::Client> client,
                                                       async::Clock& clock, std::vector<Endpoint> endpoints,
                                                       std::string probe) {
  auto run = std::make_shared<ProbeRun>();
  run->endpoints = std::move(endpoints);
  run->probe = std::move(probe);
  run->results.resize(run->endpoints.size());
  const std::size_t workers = std::min(run->endpoints.size(), max_parallel_probes);
  async::TaskGroup group(co_await asio::this_coro::executor);
  for (std::size_t w = 0; w < workers; ++w) group.spawn_on_group_strand(probe_worker(run, client, clock));
  co_await group.wait();
  co_return std::move(run->results);
}

}  // namespace

bool endpoints_stale(const EndpointState& state, async::Clock::TimePoint now) {
  if (!state.fetched_at) return true;
  const async::Clock::Duration limit = std::min<async::Clock::Duration>(state.ttl, default_endpoint_ttl);
  return now - *state.fetched_at > limit;
}

std::string probe_url(const Endpoint& endpoint, std::string_view probe) {
  while (probe.starts_with('/')) probe.remove_prefix(1);
  return fmt::format("{}/{}", endpoint.url, probe);
}

void order_endpoints(std::vector<RankedEndpoint>& entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const RankedEndpoint& a, const RankedEndpoint& b) {
    if (a.latency && b.latency) return *a.latency < *b.latency;
    if (a.latency || b.latency) return a.latency.has_value();
    return a.weight > b.weight;
  });
}

asio::awaitable<RankedEndpoint> probe_endpoint(http::Client& client, async::Clock& clock,
                                               const Endpoint& endpoint, std::string probe) {
  RankedEndpoint ranked{endpoint.url, endpoint.region, endpoint.weight, std::nullopt, 0};
  const std::string url = probe_url(endpoint, probe);
  auto request = http::ClientRequest::get(url);
  request.timeout = probe_timeout;
  // Set on the client's thread before the request completes, read after it has.
  auto answered_at = std::make_shared<std::optional<async::Clock::TimePoint>>();
  request.on_head = [&clock, answered_at](const http::ResponseHead&) {
    *answered_at = clock.now();
    return false;
  };
  const auto started = clock.now();
  try {
    const auto response = co_await client.request(std::move(request));
    ranked.latency = answered_at->value_or(clock.now()) - started;
    log::debug(log::target::endpoints, "probed", {{"url", url}, {"status", response.status}});
  } catch (const std::exception& e) {
    log::debug(log::target::endpoints, "endpoint did not answer",
               {{"url", url}, {"err", Error::from(e).text()}});
  }
  co_return ranked;
}

RankedEndpoint demote_endpoint(std::vector<RankedEndpoint>& entries, std::size_t position) {
  RankedEndpoint entry = std::move(entries.at(position));
  entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(position));
  return entry;
}

ContentEndpoints::ContentEndpoints(std::string service_base, std::string builtin_base,
                                   std::shared_ptr<http::Client> client, async::Clock& clock)
    : service_base_(without_trailing_slashes(std::move(service_base))),
      builtin_base_(without_trailing_slashes(std::move(builtin_base))),
      client_(std::move(client)),
      clock_(clock) {}

asio::awaitable<std::vector<RankedEndpoint>> ContentEndpoints::fetch_and_probe(std::string& probe,
                                                                               async::Clock::Duration& ttl) {
  const std::string url = fmt::format("{}/v1/content/endpoints", service_base_);
  auto request = http::ClientRequest::get(url);
  request.timeout = endpoint_list_timeout;
  request.body_limit = max_endpoint_list_body;
  // Tells a failure before the reply (the address's) from one while reading the body (the
  // decode's). An error status ends the transfer at its head: that body is never used.
  auto head_status = std::make_shared<std::atomic<int>>(0);
  request.on_head = [head_status](const http::ResponseHead& head) {
    head_status->store(head.status);
    return !(head.status >= 400 && head.status <= 599);
  };
  http::ClientResponse response;
  try {
    response = co_await client_->request(std::move(request));
  } catch (const std::exception& e) {
    const int status = head_status->load();
    if (status == 0 || (status >= 400 && status <= 599))
      throw Error::from(e).context(fmt::format("GET {}", url));
    throw Error::from(e).context("decode the endpoint list");
  }
  if (response.status >= 400 && response.status <= 599) throw http::status_error("GET", url, response.status);
  EndpointList list =
      with_context("decode the endpoint list", [&] { return decode_endpoint_list(response.body); });

  probe = list.probe.empty() ? std::string("catalog.json") : std::move(list.probe);
  // Freshness never lasts past an hour, so a larger ttl is kept as an hour: the same
  // staleness, and no overflow of the clock's duration.
  const auto hour = static_cast<std::uint64_t>(default_endpoint_ttl.count());
  ttl = std::chrono::seconds(list.ttl == 0 ? hour : std::min(list.ttl, hour));
  auto entries = co_await probe_all(client_, clock_, usable_endpoints(std::move(list.endpoints)), probe);
  order_endpoints(entries);
  co_return entries;
}

asio::awaitable<void> ContentEndpoints::refresh_endpoints() {
  {
    auto state = co_await state_.read();
    if (!endpoints_stale(*state, clock_.now())) co_return;
  }
  auto state = co_await state_.write();
  if (!endpoints_stale(*state, clock_.now())) co_return;
  std::string probe;
  async::Clock::Duration ttl{};
  try {
    auto entries = co_await fetch_and_probe(probe, ttl);
    for (const auto& entry : entries) {
      log::info(log::target::endpoints, "content endpoint",
                {{"url", entry.url}, {"region", entry.region}, {"latency", latency_text(entry.latency)}});
    }
    state->entries = std::move(entries);
    state->probe = std::move(probe);
    state->ttl = ttl;
  } catch (const std::exception& e) {
    log::warn(log::target::endpoints, "could not read the content endpoints",
              {{"err", Error::from(e).text()}});
    if (state->ttl == async::Clock::Duration::zero()) state->ttl = failed_first_fetch_ttl;
  }
  state->fetched_at = clock_.now();
}

asio::awaitable<std::string> ContentEndpoints::best_endpoint_url() {
  co_await refresh_endpoints();
  auto state = co_await state_.read();
  co_return state->entries.empty() ? builtin_base_ : state->entries.front().url;
}

asio::awaitable<std::vector<std::string>> ContentEndpoints::endpoint_urls() {
  co_await refresh_endpoints();
  auto state = co_await state_.read();
  if (state->entries.empty()) co_return std::vector<std::string>{builtin_base_};
  std::vector<std::string> urls;
  urls.reserve(state->entries.size());
  for (const auto& entry : state->entries) urls.push_back(entry.url);
  co_return urls;
}

asio::awaitable<void> ContentEndpoints::record_endpoint_failure(std::string base) {
  auto state = co_await state_.write();
  auto& entries = state->entries;
  const auto found =
      std::find_if(entries.begin(), entries.end(), [&](const RankedEndpoint& e) { return e.url == base; });
  if (found == entries.end()) co_return;
  ++found->failures;
  if (found->failures >= demote_after_failures && entries.size() > 1) {
    RankedEndpoint entry = demote_endpoint(entries, static_cast<std::size_t>(found - entries.begin()));
    log::warn(log::target::endpoints, "content endpoint keeps failing; trying the others first",
              {{"url", entry.url}, {"region", entry.region}});
    entries.push_back(std::move(entry));
  }
}

asio::awaitable<void> ContentEndpoints::record_endpoint_success(std::string base) {
  auto state = co_await state_.write();
  for (auto& entry : state->entries) {
    if (entry.url == base) {
      entry.failures = 0;
      break;
    }
  }
}

asio::awaitable<EndpointState> ContentEndpoints::snapshot() {
  auto state = co_await state_.read();
  co_return *state;
}

}  // namespace vexo::content
