#include "library/install_job.hpp"

#include <boost/asio/this_coro.hpp>

#include <utility>

#include "library/install_pipeline.hpp"
#include "library/library_event.hpp"
#include "library/refresh.hpp"
#include "support/async/task.hpp"
#include "support/async/task_group.hpp"
#include "support/error.hpp"
#include "support/log.hpp"

namespace vexo::library {

async::CancelFlag add_job(JobTable& jobs, std::string id, async::CancelFlag cancel) {
  auto [slot, inserted] = jobs.try_emplace(std::move(id), cancel);
  if (inserted) return async::CancelFlag::none();
  return std::exchange(slot->second, std::move(cancel));
}

async::CancelFlag remove_job(JobTable& jobs, const std::string& id) {
  auto found = jobs.find(id);
  if (found == jobs.end()) return async::CancelFlag::none();
  async::CancelFlag removed = std::move(found->second);
  jobs.erase(found);
  return removed;
}

boost::asio::awaitable<bool> is_installing(Library& library, std::string id) {
  const auto listed = [&id](const JobTable& jobs) { return has_job(jobs, id); };
  co_return co_await library.with_jobs(listed);
}

boost::asio::awaitable<void> mark_title(Library& library, std::string id, TitleStatus status,
                                        std::optional<std::string> error, std::optional<std::string> detail) {
  const auto mark = [&](TitleTable& titles) {
    if (auto found = titles.find(id); found != titles.end()) {
      found->second.status = status;
      found->second.error = std::move(error);
      found->second.error_detail = std::move(detail);
    }
  };
  co_await library.change_titles(mark);
  co_await emit_library(library);
}

void start_install(const std::shared_ptr<Library>& library, std::string id) {
  async::spawn(library->runtime.executor(), run_install_job(library, std::move(id)), "install job");
}

boost::asio::awaitable<void> run_install_job(std::shared_ptr<Library> library, std::string id) {
  const async::CancelFlag cancel;
  const auto enter = [&id, &cancel](JobTable& jobs) {
    if (has_job(jobs, id)) return false;
    add_job(jobs, id, cancel);
    return true;
  };
  if (!co_await library->with_jobs(enter)) {
    log::info(log::target::library, "an install is already running", {{"title", id}});
    co_return;
  }
  co_await mark_title(*library, id, TitleStatus::Working, std::nullopt, std::nullopt);

  std::optional<Error> failure;
  try {
    // A child of its own, so that the cancel ends it whatever it waits on: a chunk in flight, a
    // lock, a pause between attempts.
    async::TaskGroup job(co_await boost::asio::this_coro::executor, cancel);
    job.spawn(install_release(id, *library, cancel));
    co_await job.wait();
  } catch (...) {
    failure = Error::from_current();
  }
  const auto leave = [&id](JobTable& jobs) { remove_job(jobs, id); };
  co_await library->with_jobs(leave);

  if (!failure) {
    try {
      co_await rebuild_library(library);
    } catch (...) {
      log::warn(log::target::library, "refresh after install failed",
                {{"err", Error::from_current().text()}});
    }
  } else if (cancel.cancelled()) {
    log::info(log::target::library, "install cancelled: " + failure->text(), {{"title", id}});
    try {
      co_await rebuild_library(library);
    } catch (...) {
      // The cancel has already said what happened; the next refresh shows the title.
    }
  } else {
    log::error(log::target::library, "install failed", {{"title", id}, {"err", failure->text()}});
    co_await mark_title(*library, id, TitleStatus::Broken, install_failed_sentence, failure->text());
  }
}

boost::asio::awaitable<void> cancel_job(Library& library, std::string id) {
  const auto cancel = [&id](JobTable& jobs) {
    if (auto found = jobs.find(id); found != jobs.end()) found->second.cancel();
  };
  co_await library.with_jobs(cancel);
}

}  // namespace vexo::library
