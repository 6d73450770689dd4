// The platform holder against the loopback fake service, on a test loop with a manual clock: the
// client the launcher builds (User-Agent, 10 s for the whole exchange), an account whose session the
// test sets, the events the holder sends, and the log lines it writes.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "account/account.hpp"
#include "platform/platform.hpp"
#include "support/http/client.hpp"
#include "support/log.hpp"
#include "tests/support/fake_service.hpp"
#include "tests/support/recording_sink.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_loop.hpp"

namespace vexo::platform::test_support {

using vexo::testkit::FakeService;
using vexo::testkit::RecordedRequest;
using vexo::testkit::Reply;

class FeedRig {
 public:
  explicit FeedRig(http::Millis timeout = http::Millis(10'000))
      : client(std::make_shared<http::Client>(http::ClientOptions{
            .user_agent = "vexo-launcher/26.815.83", .timeout = timeout, .connect_timeout = {}})),
        account(std::make_shared<account::Account>(*handle, client, dir / "secrets", service.base_url())),
        platform(std::make_shared<Platform>(*handle, client, account, service.base_url())) {}

  // Declared first so that it is the last to go: no reply is cut off under a task.
  FakeService service;
  // Before the loop and the parts, which send to it until they are gone.
  std::shared_ptr<testkit::RecordingSink> handle = std::make_shared<testkit::RecordingSink>();
  testkit::TestLoop loop;
  testkit::TempDir dir;
  std::shared_ptr<http::Client> client;
  std::shared_ptr<account::Account> account;
  std::shared_ptr<Platform> platform;
  log::Capture log;

  void sign_in(std::string token) {
    account::Player player;
    player.id = "p1";
    **account->state.try_write() = account::AccountState{.session_token = std::move(token),
                                                         .refresh_token = {},
                                                         .expires_at = {},
                                                         .player = player,
                                                         .pending = {},
                                                         .error = {},
                                                         .restoring = false};
  }
  void sign_out() { **account->state.try_write() = account::AccountState{.restoring = false}; }

  std::vector<RecordedRequest> requests_to(std::string_view path) const {
    std::vector<RecordedRequest> out;
    for (auto& r : service.requests()) {
      if (r.path == path) out.push_back(std::move(r));
    }
    return out;
  }

  // The lines written under the platform's target.
  std::vector<log::Event> platform_lines() const {
    std::vector<log::Event> out;
    for (const auto& event : log.events()) {
      if (event.target == log::target::platform) out.push_back(event);
    }
    return out;
  }
};

}  // namespace vexo::platform::test_support
