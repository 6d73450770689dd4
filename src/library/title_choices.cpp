#include "library/title_choices.hpp"

#include <functional>
#include <utility>

#include "config/config_file.hpp"
#include "library/refresh.hpp"
#include "support/async/blocking.hpp"

namespace vexo::library {

namespace {

// The change and the file write under one hold of the write lock, so two writers never interleave
// and the file always holds the configuration as of its own write; the refresh comes after.
boost::asio::awaitable<void> store_and_refresh(std::shared_ptr<Library> library,
                                               const std::filesystem::path& config_path,
                                               std::function<void(config::Config&)> change) {
  {
    auto config = co_await library->config->write();
    change(*config);
    co_await async::blocking([&config, &config_path] { config::save_config(*config, config_path); });
  }
  co_await rebuild_library(std::move(library));
}

}  // namespace

boost::asio::awaitable<void> set_channel(std::shared_ptr<Library> library, std::filesystem::path config_path,
                                         std::string id, std::string channel) {
  co_await store_and_refresh(std::move(library), config_path,
                             [&](config::Config& config) { config.channels[id] = channel; });
}

boost::asio::awaitable<void> set_auto_update(std::shared_ptr<Library> library,
                                             std::filesystem::path config_path, std::string id, bool on) {
  co_await store_and_refresh(std::move(library), config_path,
                             [&](config::Config& config) { config.game_auto_update[id] = on; });
}

}  // namespace vexo::library
