// The local API's real router and server on loopback, with a real account and social part
// against the fake service: what a game talks to, minus the start-up.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "account/account.hpp"
#include "config/config.hpp"
#include "localapi/routes.hpp"
#include "localapi/state.hpp"
#include "social/gateway_queue.hpp"
#include "social/social.hpp"
#include "support/async/clock.hpp"
#include "support/http/client.hpp"
#include "tests/localapi/api_client.hpp"
#include "tests/support/fake_service.hpp"
#include "tests/support/loopback.hpp"
#include "tests/support/recording_sink.hpp"
#include "tests/support/temp_dir.hpp"

namespace vexo::localapi::test_support {

inline const std::string kSecret = "5ec2e7005ec2e7005ec2e7005ec2e7005ec2e7005ec2e7005ec2e7005ec2e700";
inline const std::string kBearer = "Authorization: Bearer " + kSecret + "\r\n";

struct CurlReply {
  long status = 0;
  std::string body;
};

class ApiRig {
 public:
  // Declared first so that it goes last: no reply is cut off under a handler.
  vexo::testkit::FakeService service;
  testkit::TempDir dir;
  std::shared_ptr<testkit::RecordingSink> handle = std::make_shared<testkit::RecordingSink>();
  std::shared_ptr<http::Client> client = std::make_shared<http::Client>(http::ClientOptions{
      .user_agent = "vexo-launcher/26.815.83", .timeout = http::Millis(15000), .connect_timeout = {}});
  std::shared_ptr<async::RwLock<config::Config>> config = std::make_shared<async::RwLock<config::Config>>();
  std::shared_ptr<account::Account> account =
      std::make_shared<account::Account>(*handle, client, dir / "secrets", service.base_url());
  std::shared_ptr<social::Social> social =
      std::make_shared<social::Social>(*handle, client, config, account, service.base_url());
  LocalApiState state{.events = *handle,
                      .account = account,
                      .social = social,
                      .secret = std::make_shared<const std::string>(kSecret),
                      .links = std::make_shared<LinkCounter>(0)};
  async::SystemClock clock;
  GameLinkSettings links{.clock = clock, .limits = {}};
  std::optional<vexo::testkit::ServerThread> server{std::in_place, local_api_router(state, links)};
  std::shared_ptr<social::GatewayQueue> gateway = std::make_shared<social::GatewayQueue>();

  std::uint16_t port() const { return server->port(); }

  // The session as the account holds it after a sign-in; called while no request runs.
  void sign_in(account::Player player, const std::string& token = "st-launcher") {
    auto s = account->state.try_write().value();
    s->session_token = token;
    s->player = std::move(player);
  }
  void play(std::optional<std::string> title) {
    *social->playing_title.try_write().value() = std::move(title);
  }
  void connect_gateway() { *social->gateway_outbox.try_write().value() = social::GatewayOutbox(gateway); }
  social::Activity stored_activity() { return *social->own_activity.try_read().value(); }

  // One request over HTTP/1.1 with exact bytes; every byte of the reply.
  std::string exchange(std::string_view method, std::string_view target, std::string_view headers = {},
                       std::string_view body = {}) {
    vexo::testkit::RawConnection connection(port());
    connection.send(
        vexo::testkit::request_bytes(method, target, fmt::format("Connection: close\r\n{}", headers), body));
    std::string reply;
    boost::system::error_code ec;
    boost::asio::read(connection.socket(), boost::asio::dynamic_buffer(reply), ec);
    return reply;
  }

  // curl as the peer: `http2` for cleartext HTTP/2 with prior knowledge, else HTTP/1.1.
  CurlReply curl(bool http2, std::string_view method, std::string_view target, std::string_view headers_args,
                 const std::optional<std::string>& body = std::nullopt) {
    const auto out = dir / "curl-out";
    const auto code = dir / "curl-code";
    std::string data;
    if (body) {
      put(dir / "curl-body", *body);
      data = fmt::format("--data-binary @'{}'", (dir / "curl-body").string());
    }
    const auto command =
        fmt::format("curl -s {} -X {} {} {} -o '{}' -w '%{{http_code}}' 'http://127.0.0.1:{}{}' > '{}'",
                    http2 ? "--http2-prior-knowledge" : "--http1.1", method, headers_args, data, out.string(),
                    port(), target, code.string());
    CurlReply reply;
    if (std::system(command.c_str()) != 0) return reply;
    reply.status = std::strtol(slurp(code).c_str(), nullptr, 10);
    reply.body = std::filesystem::exists(out) ? slurp(out) : std::string();
    std::filesystem::remove(out);
    return reply;
  }
};

// The reply's status code and body from the raw bytes of an HTTP/1.1 reply.
inline unsigned status_of(std::string_view reply) {
  return reply.size() > 12
             ? static_cast<unsigned>(std::strtoul(std::string(reply.substr(9, 3)).c_str(), nullptr, 10))
             : 0;
}
inline std::string body_of(std::string_view reply) {
  const auto end = reply.find("\r\n\r\n");
  return end == std::string_view::npos ? std::string() : std::string(reply.substr(end + 4));
}

}  // namespace vexo::localapi::test_support
