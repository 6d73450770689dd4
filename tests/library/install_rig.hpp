// A real Library for install tests: a fake service that serves the catalogue, the channel pointer
// and the content network from a release store, a temporary install root, and the manual clock of
// the endpoint rig for everything that waits.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "account/account.hpp"
#include "config/config.hpp"
#include "content/content_sources.hpp"
#include "library/library.hpp"
#include "platform/platform.hpp"
#include "support/async/runtime.hpp"
#include "support/crypto.hpp"
#include "tests/content/chunk_rig.hpp"
#include "tests/content/endpoint_rig.hpp"
#include "tests/support/fake_service.hpp"
#include "tests/support/recording_sink.hpp"
#include "tests/support/release_pack.hpp"
#include "tests/support/temp_dir.hpp"

namespace vexo::testkit {

// The content paths of the chunk requests `service` has had so far, in arrival order.
inline std::vector<std::string> chunk_requests(const vexo::testkit::FakeService& service) {
  std::vector<std::string> out;
  for (const auto& r : service.requests())
    if (r.path.starts_with("/content/chunks/")) out.push_back(r.path.substr(std::string("/content/").size()));
  return out;
}

// Bytes that zstd cannot shrink, and text that it can.
inline std::string noise(std::size_t size, std::uint32_t seed) {
  std::string out;
  out.reserve(size + 32);
  std::string block = std::to_string(seed);
  while (out.size() < size) {
    block = crypto::sha256(block);
    out += block;
  }
  out.resize(size);
  return out;
}
inline std::string prose(std::size_t size, std::uint32_t seed) {
  std::string out;
  for (std::uint32_t line = 0; out.size() < size; ++line)
    out += "line " + std::to_string(seed * 1000 + line) + " of the game\n";
  out.resize(size);
  return out;
}

inline void put_file(const std::filesystem::path& path, const std::string& bytes, bool executable = false) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  if (executable)
    std::filesystem::permissions(path, std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add);
}

inline bool is_executable(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IXUSR) != 0;
}

inline ReleaseOptions chunked(std::uint64_t size) {
  ReleaseOptions options;
  options.chunk_size = size;
  return options;
}
inline ReleaseOptions versioned(std::string version) {
  ReleaseOptions options;
  options.version = std::move(version);
  return options;
}
inline ReleaseOptions program(std::string executable) {
  ReleaseOptions options;
  options.executable = std::move(executable);
  return options;
}

struct InstallRig {
  InstallRig() {
    config::Config settings;
    settings.content_base = service.url("/content");
    settings.install_root = (dir / "games").string();
    config = std::make_shared<async::RwLock<config::Config>>(std::move(settings));
    content = std::make_shared<content::Content>(content::Content{rig.client, config, rig.endpoints});
    account = std::make_shared<account::Account>(*handle, rig.client, (dir / "secrets").string(),
                                                 service.base_url());
    platform = std::make_shared<platform::Platform>(*handle, rig.client, account, service.base_url());
    library = library_of(content, platform);
    store.serve(service, "/content");
  }

  // A library over the same settings, install root, clock and runtime whose requests all go
  // through `client` (the content network is configured, so no endpoint is probed): once the
  // client is gone, which closes its connections, and the service's connections have ended, the
  // service has seen all that a run on it sent.
  std::shared_ptr<library::Library> library_on(std::shared_ptr<http::Client> client) {
    auto own_content = std::make_shared<content::Content>(content::Content{client, config, rig.endpoints});
    auto own_account = std::make_shared<account::Account>(*handle, client, (dir / "secrets").string(),
                                                          service.base_url());
    return library_of(std::move(own_content), std::make_shared<platform::Platform>(
                                                  *handle, client, std::move(own_account), service.base_url()));
  }

  std::shared_ptr<library::Library> library_of(std::shared_ptr<content::Content> with_content,
                                               std::shared_ptr<platform::Platform> with_platform) {
    // The clock belongs to the rig, which outlives the library.
    return std::make_shared<library::Library>(*handle, config, std::move(with_content), std::move(with_platform),
                                              runtime,
                                              std::shared_ptr<async::Clock>(std::shared_ptr<void>(), &rig.clock));
  }

  // Packs `folder` as the title's current release: its objects on the content network, its
  // pointer on the service, and the catalogue listing it.
  PackedRelease publish(const std::filesystem::path& folder, ReleaseOptions options = {}) {
    auto release = store.pack(folder, options);
    ReleaseStore::serve_pointer(service, release);
    service.on("GET", "/v1/catalog", vexo::testkit::Reply::json(200, catalog_body({&release})));
    return release;
  }

  std::filesystem::path install_dir(const std::string& title = "t1") const { return dir / "games" / title; }

  // The content paths of the chunk requests so far, in arrival order.
  std::vector<std::string> chunk_requests() const { return testkit::chunk_requests(service); }

  // Runs a task to its end, moving the clock over the chunk fetch's pauses.
  template <typename T>
  T run(boost::asio::awaitable<T> task) {
    return run_through_pauses(rig, std::move(task));
  }

  // A title in the library's table as a refresh would put it there, and a title as the table has it.
  void put_view(library::TitleView view) { run(put_view_task(*library, std::move(view))); }
  library::TitleView view_of(std::string id) { return run(view_of_task(*library, std::move(id))); }

  static boost::asio::awaitable<void> put_view_task(library::Library& library, library::TitleView view) {
    const auto put = [&view](library::TitleTable& titles) { titles[view.id] = std::move(view); };
    co_await library.change_titles(put);
  }
  static boost::asio::awaitable<library::TitleView> view_of_task(library::Library& library, std::string id) {
    const auto view_of = [&id](const library::TitleTable& titles) { return titles.at(id); };
    co_return co_await library.read_titles(view_of);
  }

  vexo::testkit::FakeService service;
  EndpointRig rig{service.base_url()};
  TempDir dir;
  // Before the runtime and the parts, which send to it until they are gone.
  std::shared_ptr<RecordingSink> handle = std::make_shared<RecordingSink>();
  async::Runtime runtime{{.worker_threads = 2, .blocking_threads = 2}};
  std::shared_ptr<async::RwLock<config::Config>> config;
  std::shared_ptr<content::Content> content;
  std::shared_ptr<account::Account> account;
  std::shared_ptr<platform::Platform> platform;
  std::shared_ptr<library::Library> library;
  ReleaseStore store;
};

}  // namespace vexo::testkit
