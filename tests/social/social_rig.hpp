// The social part against the loopback fake service: a Social on its own friends client, an
// account whose session the test sets and ends directly, and a loop pumped while replies arrive.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "account/account.hpp"
#include "social/social.hpp"
#include "support/http/client.hpp"
#include "tests/support/fake_service.hpp"
#include "tests/support/recording_sink.hpp"
#include "tests/support/test_loop.hpp"

#include <gtest/gtest.h>

namespace vexo::social::test_support {

using vexo::testkit::FakeService;
using vexo::testkit::RecordedRequest;
using vexo::testkit::Reply;

inline Friend friend_with_id(std::string id) {
  Friend f;
  f.id = std::move(id);
  return f;
}

inline const std::string empty_friends_json =
    R"({"connected":false,"friends":[],"incoming":[],"outgoing":[],"unread":{},"conversations":[]})";

class SocialRig {
 public:
  // Declared first so that it is the last to go: no reply is cut off under a task.
  FakeService service;
  // Before the loop and the parts, which send to it until they are gone.
  std::shared_ptr<testkit::RecordingSink> handle = std::make_shared<testkit::RecordingSink>();
  testkit::TestLoop loop;
  std::shared_ptr<http::Client> client = std::make_shared<http::Client>(http::ClientOptions{
      .user_agent = "vexo-launcher/26.815.83", .timeout = http::Millis(15000), .connect_timeout = {}});
  std::shared_ptr<account::Account> account = std::make_shared<account::Account>(*handle, nullptr, "secrets");
  std::shared_ptr<Social> social = std::make_shared<Social>(
      *handle, client, std::make_shared<async::RwLock<config::Config>>(), account, service.base_url());

  void sign_in(const std::string& player_id = "me", const std::string& token = "st-1") {
    auto state = account->state.try_write().value();
    state->session_token = token;
    state->player = account::Player{};
    state->player->id = player_id;
  }
  // As the account signs out: the sign-in number moves on with the reset.
  void sign_out() {
    auto state = account->state.try_write().value();
    account->sign_in_attempt.fetch_add(1);
    account->player_changes.bump();
    *state = account::AccountState{};
  }

  template <typename T>
  T run(boost::asio::awaitable<T> task) {
    return loop.run_pumped(std::move(task));
  }

  // The text of the error the task ends with; a task that succeeds fails the test.
  template <typename T>
  std::string failure_of(boost::asio::awaitable<T> task) {
    try {
      run(std::move(task));
    } catch (const Error& e) {
      return e.text();
    }
    ADD_FAILURE() << "the task succeeded";
    return {};
  }

  FriendsState state() { return loop.run(social_snapshot(*social)); }
  std::vector<std::string> friends_events() const { return handle->payloads("friends"); }

  std::vector<RecordedRequest> requests_to(std::string_view path) const {
    std::vector<RecordedRequest> out;
    for (auto& r : service.requests()) {
      if (r.path == path) out.push_back(std::move(r));
    }
    return out;
  }
};

}  // namespace vexo::social::test_support
