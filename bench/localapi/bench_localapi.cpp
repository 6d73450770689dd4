// The local API benchmark's program (bench/localapi/run drives it): the launcher's local API alone,
// started as the launcher's setup starts it (the same runtime, the same start, the same routes),
// with an account and a social part that nobody signs in to.
//
//   vexo-bench-localapi
//     Writes launcher.json in the temporary folder's discovery folder as the launcher does, prints
//     "port N" once the server listens, and serves until its standard input closes.
#include <exception>
#include <iostream>
#include <memory>
#include <string>

#include "account/account.hpp"
#include "config/config.hpp"
#include "localapi/start.hpp"
#include "shell/event_sink.hpp"
#include "social/social.hpp"
#include "support/async/clock.hpp"
#include "support/async/runtime.hpp"
#include "support/async/rw_lock.hpp"
#include "support/error.hpp"
#include "support/http/client.hpp"

namespace {

// The page is not there: events go only to in-process listeners.
class NoPage final : public vexo::shell::EventSink {
 protected:
  void send_to_page(std::string_view, const std::string&) override {}
};

}  // namespace

int main() {
  using namespace vexo;
  try {
    async::SystemClock clock;
    // Made before the runtime, so it outlives the server.
    NoPage page;
    async::Runtime runtime;
    auto client = std::make_shared<http::Client>(http::ClientOptions{
        .user_agent = "vexo-launcher/26.815.83", .timeout = http::Millis(15000), .connect_timeout = {}});
    auto config = std::make_shared<async::RwLock<config::Config>>();
    // No request leaves for the service: /healthz needs neither.
    auto account =
        std::make_shared<account::Account>(page, client, "/nonexistent/secrets", "http://127.0.0.1:9");
    auto social = std::make_shared<social::Social>(page, client, config, account, "http://127.0.0.1:9");
    const auto api = localapi::block_on_start(runtime.executor(), page, account, social, clock);
    std::cout << "port " << api->port << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    localapi::remove_lockfile(*api);
    runtime.stop();
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "vexo-bench-localapi: " << Error::from(e).text() << "\n";
    return 1;
  }
}
