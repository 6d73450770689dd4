#include "library/library.hpp"

#include "config/title_folder.hpp"

#include <utility>

namespace vexo::library {

Library::Library(shell::EventSink& events, std::shared_ptr<async::RwLock<config::Config>> config,
                 std::shared_ptr<content::Content> content, std::shared_ptr<platform::Platform> platform,
                 async::Runtime& runtime, std::shared_ptr<async::Clock> clock)
    : events(events),
      config(std::move(config)),
      content(std::move(content)),
      platform(std::move(platform)),
      runtime(runtime),
      clock(std::move(clock)) {}

boost::asio::awaitable<bool> Library::put_refreshed_table(std::uint64_t refresh, TitleTable table) {
  auto titles = co_await titles_.write();
  if (refresh < table_from_refresh_) co_return false;
  table_from_refresh_ = refresh;
  {
    auto jobs = co_await jobs_.lock();
    for (auto& [id, view] : table) {
      if (!has_job(*jobs, id)) continue;
      view.status = TitleStatus::Working;
      view.error.reset();
      view.error_detail.reset();
    }
  }
  *titles = std::move(table);
  co_return true;
}

boost::asio::awaitable<std::vector<TitleView>> library_snapshot(Library& library) {
  const auto copy = [](const TitleTable& titles) {
    std::vector<TitleView> views;
    views.reserve(titles.size());
    for (const auto& [id, view] : titles) views.push_back(view);
    return views;
  };
  co_return co_await library.read_titles(copy);
}

boost::asio::awaitable<std::filesystem::path> title_folder(Library& library, const std::string& id) {
  std::filesystem::path root;
  {
    auto config = co_await library.config->read();
    root = config->install_root;
  }
  co_return config::title_folder(root, id);
}

boost::asio::awaitable<void> attach_runner(Library& library, std::shared_ptr<Runner> runner) {
  std::weak_ptr<Runner> link = runner;
  auto slot = co_await library.runner_.write();
  *slot = std::move(link);
}

boost::asio::awaitable<std::shared_ptr<Runner>> linked_runner(Library& library) {
  std::weak_ptr<Runner> link;
  {
    auto slot = co_await library.runner_.read();
    link = *slot;
  }
  co_return link.lock();
}

bool has_job(const JobTable& jobs, const std::string& id) { return jobs.contains(id); }

}  // namespace vexo::library
