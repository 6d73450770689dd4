// Runs the endpoint selector and content reads on a manual clock against real HTTP on loopback:
// the client's replies arrive from its own thread, so the rig pumps the io_context until what
// the test waits for has happened, while time moves only when the test says so.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include "content/endpoints.hpp"
#include "support/async/manual_clock.hpp"
#include "support/http/client.hpp"
#include "tests/support/gate.hpp"

namespace vexo::testkit {

namespace asio = boost::asio;

template <typename T>
struct Pending {
  std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
  std::exception_ptr failure;
  bool finished = false;

  T get() {
    if (failure) std::rethrow_exception(failure);
    if constexpr (!std::is_void_v<T>) return std::move(*result);
  }
};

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
    auto pending = std::make_shared<Pending<T>>();
    asio::co_spawn(io, wrap(std::move(task), pending), [](std::exception_ptr) {});
    clock.run_ready();
    return pending;
  }

  // Runs handlers as they come until `done` holds; fails the test after 20 s of waiting.
  void pump_until(const std::function<bool()>& done) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      io.restart();
      if (io.run_one_for(std::chrono::milliseconds(5)) == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (std::chrono::steady_clock::now() > give_up) {
        ADD_FAILURE() << "gave up waiting";
        return;
      }
    }
    clock.run_ready();
  }

  template <typename T>
  T run(asio::awaitable<T> task) {
    auto pending = start(std::move(task));
    pump_until([&] { return pending->finished; });
    return pending->get();
  }

  content::EndpointState state() { return run(endpoints->snapshot()); }

  asio::io_context io;
  async::ManualClock clock{io};
  std::shared_ptr<http::Client> client;
  std::shared_ptr<content::ContentEndpoints> endpoints;

 private:
  template <typename T>
  static asio::awaitable<void> wrap(asio::awaitable<T> task, std::shared_ptr<Pending<T>> pending) {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await std::move(task);
      } else {
        pending->result.emplace(co_await std::move(task));
      }
    } catch (...) {
      pending->failure = std::current_exception();
    }
    pending->finished = true;
  }
};

}  // namespace vexo::testkit
