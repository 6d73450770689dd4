// Runs the endpoint selector and content reads on a manual clock against real HTTP on loopback:
// the client's replies arrive from its own thread, so the rig pumps its loop until what
// the test waits for has happened, while time moves only when the test says so.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "content/endpoints.hpp"
#include "support/async/manual_clock.hpp"
#include "support/http/client.hpp"
#include "tests/support/gate.hpp"
#include "tests/support/test_loop.hpp"

namespace vexo::testkit {

namespace asio = boost::asio;

// Where the service answers with its list of content endpoints.
inline constexpr auto endpoint_list_path = "/v1/content/endpoints";

// Nothing answers on this port of the loopback: a probe there fails at once.
inline std::string unreachable(std::string_view path) {
  return std::string("http://127.0.0.1:1") + std::string(path);
}

class EndpointRig {
 public:
  explicit EndpointRig(std::string service_base,
                       std::string builtin_base = "https://builtin.test/game-content")
      : client(std::make_shared<http::Client>(http::ClientOptions{
            .user_agent = "vexo-test", .timeout = {}, .connect_timeout = http::Millis(15000)})),
        endpoints(std::make_shared<content::ContentEndpoints>(std::move(service_base),
                                                              std::move(builtin_base), client, clock)) {}

  template <typename T>
  std::shared_ptr<Pending<T>> start(asio::awaitable<T> task) {
    return loop.start_pending(std::move(task));
  }

  // Runs handlers as they come until `done` holds; gives up after 20 s of waiting.
  void pump_until(const std::function<bool()>& done) { loop.pump_until(done); }

  template <typename T>
  T run(asio::awaitable<T> task) {
    return loop.run_pumped(std::move(task));
  }

  content::EndpointState state() { return run(endpoints->snapshot()); }

  TestLoop loop;
  async::ManualClock& clock = loop.clock();
  std::shared_ptr<http::Client> client;
  std::shared_ptr<content::ContentEndpoints> endpoints;
};

}  // namespace vexo::testkit
