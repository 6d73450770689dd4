// The account on a manual clock against the loopback fake service: an Account whose events are
// recorded, whose refresh token goes to an in-memory credential store and a fallback file in a
// temporary folder, and a loop that the test pumps while replies arrive from the service's thread.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "account/account.hpp"
#include "account/secrets.hpp"
#include "support/fs.hpp"
#include "support/http/client.hpp"
#include "support/log.hpp"
#include "tests/account/fake_credential_store.hpp"
#include "tests/support/fake_service.hpp"
#include "tests/support/recording_sink.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_loop.hpp"

namespace vexo::account::test_support {

namespace asio = boost::asio;
using vexo::testkit::FakeService;
using vexo::testkit::RecordedRequest;
using vexo::testkit::Reply;

inline const std::string token_key = "games.vexo.launcher/refresh-token";
inline constexpr std::int64_t start_time = 1767225600;  // the manual clock's wall time at the start

// Replies handed out in order; the last one is repeated once the others are used up.
class ReplySequence {
 public:
  explicit ReplySequence(std::vector<Reply> replies) : replies_(replies.begin(), replies.end()) {}
  Reply next() {
    std::lock_guard lock(mutex_);
    Reply reply = replies_.front();
    if (replies_.size() > 1) replies_.pop_front();
    return reply;
  }

 private:
  std::mutex mutex_;
  std::deque<Reply> replies_;
};

using testkit::Pending;

class AccountRig {
 public:
  AccountRig()
      : client(std::make_shared<http::Client>(http::ClientOptions{
            .user_agent = "vexo-launcher/26.815.83", .timeout = http::Millis(15000), .connect_timeout = {}})),
        account(std::make_shared<Account>(*handle, client, secrets, service.base_url(), &store)) {}

  // Declared first so that it is the last to go: no reply is cut off under a task.
  FakeService service;
  // Before the loop and the parts, which send to it until they are gone.
  std::shared_ptr<testkit::RecordingSink> handle = std::make_shared<testkit::RecordingSink>();
  testkit::TestLoop loop;
  FakeStore store;
  testkit::TempDir dir;
  std::filesystem::path secrets = dir / "data/secrets";
  std::shared_ptr<http::Client> client;
  std::shared_ptr<Account> account;
  log::Capture log;

  void on_sequence(const std::string& path, std::vector<Reply> replies) {
    auto sequence = std::make_shared<ReplySequence>(std::move(replies));
    service.on("POST", path, [sequence](const RecordedRequest&) { return sequence->next(); });
  }

  // Starts the task on the loop and runs it until it waits.
  template <typename T>
  std::shared_ptr<Pending<T>> start(asio::awaitable<T> task) {
    return loop.start_pending(std::move(task));
  }

  // Runs the task to its end, pumping the loop while it waits for the service.
  template <typename T>
  T run(asio::awaitable<T> task) {
    return loop.run_pumped(std::move(task));
  }

  // The error that the task ends with; a task that succeeds fails the test.
  template <typename T>
  Error failure_of(asio::awaitable<T> task) {
    try {
      run(std::move(task));
    } catch (const Error& e) {
      return e;
    }
    ADD_FAILURE() << "the task succeeded";
    return Error("no error");
  }

  // Moves time on, then pumps until the tasks woken have done their requests and wait again:
  // `sleepers` waits on the clock (and no more requests than `requests`, when given).
  void advance_and_settle(async::Clock::Duration by, std::size_t sleepers) {
    loop.advance(by);
    loop.pump_until([&] { return loop.clock().sleepers() >= sleepers; });
  }

  // The request count once it reached `n` and the loop has handled the replies so far.
  void wait_for_requests(std::size_t n) {
    loop.pump_until([&] { return service.request_count() >= n; });
  }

  std::vector<RecordedRequest> requests_to(std::string_view path) const {
    std::vector<RecordedRequest> out;
    for (auto& r : service.requests()) {
      if (r.path == path) out.push_back(std::move(r));
    }
    return out;
  }

  AccountState state() {
    auto guard = account->state.try_read();
    if (!guard) throw std::logic_error("the account state is locked");
    return **guard;
  }
  void set_state(AccountState state) { **account->state.try_write() = std::move(state); }
  // Whether the state, when it is not locked at this moment, meets `test`: for pump conditions.
  template <typename F>
  bool state_meets(F test) {
    auto guard = account->state.try_read();
    return guard && test(**guard);
  }

  std::vector<nlohmann::json> account_events() const {
    std::vector<nlohmann::json> out;
    for (const auto& payload : handle->payloads("account")) out.push_back(nlohmann::json::parse(payload));
    return out;
  }
  std::vector<std::string> statuses() const {
    std::vector<std::string> out;
    for (const auto& event : account_events()) out.push_back(event.at("status"));
    return out;
  }

  std::optional<std::string> stored_token() const { return store.password(token_key); }
  std::filesystem::path token_file() const { return token_file_path(secrets); }
  void write_token_file(const std::string& text) {
    fs::ensure_private_dir(secrets);
    fs::write_private_file(token_file(), text);
  }

  // No secret of the service's ever reached the page or a log line.
  void expect_secrets_kept(const std::vector<std::string>& secrets_seen) const {
    for (const auto& sent : handle->sent()) {
      for (const auto& secret : secrets_seen) {
        EXPECT_EQ(sent.payload.find(secret), std::string::npos) << sent.event << ": " << sent.payload;
      }
    }
    for (const auto& event : log.events()) {
      for (const auto& secret : secrets_seen) {
        EXPECT_EQ(event.message.find(secret), std::string::npos) << event.message;
        for (const auto& field : event.fields) {
          EXPECT_EQ(field.value.find(secret), std::string::npos) << event.message << " " << field.name;
        }
      }
    }
  }
};

}  // namespace vexo::account::test_support
