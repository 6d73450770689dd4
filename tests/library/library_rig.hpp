// A real Library for tests: a loopback fake service that serves the catalogue, channel pointers and
// (under /content) release manifests, a real Content and Platform pointed at it, an install root in a
// temporary folder, an event sink that records every event, and a runtime for its jobs.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "account/account.hpp"
#include "config/config.hpp"
#include "content/manifest.hpp"
#include "library/install_record.hpp"
#include "library/library.hpp"
#include "platform/platform.hpp"
#include "support/async/runtime.hpp"
#include "support/crypto.hpp"
#include "support/http/client.hpp"
#include "support/json/json.hpp"
#include "tests/content/content_rig.hpp"
#include "tests/support/fake_service.hpp"
#include "tests/support/recording_sink.hpp"
#include "tests/support/temp_dir.hpp"

namespace vexo::testkit {

class LibraryRig {
 public:
  LibraryRig() {
    config::Config settings;
    settings.content_base = service.url("/content");
    settings.install_root = (temp / "games").string();
    config = std::make_shared<async::RwLock<config::Config>>(settings);
    content = std::make_shared<content::Content>(
        content::Content{content_rig.client, config, content_rig.endpoints});
    // The clock belongs to the rig, which outlives the library.
    library = std::make_shared<library::Library>(
        *handle, config, content, platform, runtime,
        std::shared_ptr<async::Clock>(std::shared_ptr<void>(), &content_rig.clock));
  }

  std::filesystem::path install_root() const { return temp / "games"; }
  std::filesystem::path install_dir(const std::string& id) const { return install_root() / id; }

  void serve_catalog(std::string body) {
    service.on("GET", "/v1/catalog", vexo::testkit::Reply::json(200, std::move(body)));
  }

  // The service's pointer for the channel, naming a manifest under /content that is served too.
  void serve_release(const std::string& id, const std::string& channel, const content::Manifest& manifest) {
    const std::string manifest_path = "m/" + id + "/" + manifest.version + ".json";
    const std::string bytes = json::write_compact(manifest);
    service.on("GET", "/content/" + manifest_path, vexo::testkit::Reply::json(200, bytes));
    serve_pointer(
        id, channel,
        vexo::testkit::Reply::json(200, R"({"schema":1,"version":")" + manifest.version +
                                            R"(","manifest":")" + manifest_path + R"(","manifest_sha256":")" +
                                            crypto::sha256_hex(bytes) + R"("})"));
  }
  void serve_pointer(const std::string& id, const std::string& channel, vexo::testkit::Reply reply) {
    service.on("GET", "/v1/titles/" + id + "/channels/" + channel, std::move(reply));
  }

  static content::Manifest release(std::string version, std::uint64_t total = 100,
                                   std::uint64_t download = 60) {
    content::Manifest m;
    m.schema = 1;
    m.title = "t";
    m.version = std::move(version);
    m.executable = "bin/game";
    m.total_size = total;
    m.download_size = download;
    return m;
  }

  void install(const std::string& id, const content::Manifest& manifest) {
    library::write_install_record(install_dir(id), manifest);
  }

  void sign_in(std::string token) {
    auto state = account->state.try_write();
    (*state)->session_token = std::move(token);
    (*state)->player.emplace().id = "p1";
  }

  void set_config(const std::function<void(config::Config&)>& change) { change(**config->try_write()); }

  template <typename T>
  T run(boost::asio::awaitable<T> task) {
    return content_rig.run(std::move(task));
  }

  std::vector<std::string> library_events() const { return handle->payloads("library"); }

  TempDir temp;
  vexo::testkit::FakeService service;
  // Before the rig's loop and the parts, which send to it until they are gone.
  std::shared_ptr<RecordingSink> handle = std::make_shared<RecordingSink>();
  ContentRig content_rig{service.base_url(), service.url("/content")};
  std::shared_ptr<account::Account> account = std::make_shared<account::Account>(
      *handle, content_rig.client, (temp / "secrets").string(), service.base_url());
  std::shared_ptr<http::Client> platform_client = std::make_shared<http::Client>(
      http::ClientOptions{.user_agent = "vexo-test", .timeout = http::Millis(10000), .connect_timeout = {}});
  std::shared_ptr<platform::Platform> platform =
      std::make_shared<platform::Platform>(*handle, platform_client, account, service.base_url());
  std::shared_ptr<async::RwLock<config::Config>> config;
  std::shared_ptr<content::Content> content;
  std::shared_ptr<library::Library> library;
  // Last, so that it stops before anything its jobs use goes.
  async::Runtime runtime{{.worker_threads = 2, .blocking_threads = 1}};
};

}  // namespace vexo::testkit
