// A social holder whose service is a loopback fake with a scripted gateway, a test loop with a
// manual clock, and an account that tests sign in and out directly.
#pragma once

#include "account/account.hpp"
#include "social/gateway_queue.hpp"
#include "social/social.hpp"
#include "tests/support/fake_service.hpp"
#include "tests/support/recording_sink.hpp"
#include "tests/support/test_loop.hpp"

#include <memory>
#include <string>
#include <vector>

namespace vexo::social::test_support {

class GatewayRig {
 public:
  explicit GatewayRig(vexo::testkit::WebSocketScript script = {})
      : gateway(service.websocket("/v1/gateway", std::move(script))) {}

  // A new sign-in, as the account part makes it: the session and its player, with the sign-in
  // number moved on, and the count of player changes too when the player is another.
  void sign_in(const std::string& player_id, const std::string& token = "session-token") {
    auto state = account->state.try_write().value();
    if (!state->session_token || !state->player || state->player->id != player_id)
      account->player_changes.bump();
    state->session_token = token;
    state->player = account::Player{};
    state->player->id = player_id;
    state->restoring = false;
    account->sign_in_attempt.fetch_add(1);
  }
  void sign_out() {
    auto state = account->state.try_write().value();
    state->session_token.reset();
    state->player.reset();
    state->restoring = false;
    account->sign_in_attempt.fetch_add(1);
    account->player_changes.bump();
  }

  FriendsState state() { return *social->friends_state.try_read().value(); }
  std::vector<std::string> friends_events() const { return handle->payloads("friends"); }
  std::vector<std::string> chat_events() const { return handle->payloads("chat"); }

  // The texts the fake gateway received, in order.
  std::vector<std::string> received() const {
    std::vector<std::string> texts;
    for (const auto& frame : gateway.received()) texts.push_back(frame.data);
    return texts;
  }

  std::string url() const { return service.base_url() + "/v1/gateway"; }
  std::string ws_url() const { return "ws://127.0.0.1:" + std::to_string(service.port()) + "/v1/gateway"; }

  vexo::testkit::FakeService service;
  vexo::testkit::FakeWebSocket& gateway;
  // Before the loop and the parts, which send to it until they are gone.
  std::shared_ptr<testkit::RecordingSink> handle = std::make_shared<testkit::RecordingSink>();
  testkit::TestLoop loop;
  std::shared_ptr<async::RwLock<config::Config>> config = std::make_shared<async::RwLock<config::Config>>();
  std::shared_ptr<account::Account> account =
      std::make_shared<account::Account>(*handle, nullptr, "secrets", service.base_url());
  std::shared_ptr<Social> social =
      std::make_shared<Social>(*handle, nullptr, config, account, service.base_url());
};

inline const std::string empty_presence = R"({"activity":{},"title":"","type":"presence"})";

}  // namespace vexo::social::test_support
