// The install job: one task per title that installs, updates or repairs it through the install
// pipeline, with the table of running jobs and their cancel flags around it.
#pragma once

#include "library/library.hpp"
#include "library/title_view.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>

namespace vexo::library {

// The title's error after a failed install job.
inline constexpr const char* install_failed_sentence =
    "The install did not finish. What was downloaded is kept, so trying again continues from here.";

// Inserts or replaces the title's entry (the caller holds the table's lock); the replaced flag, or
// CancelFlag::none() when there was none.
async::CancelFlag add_job(JobTable& jobs, std::string id, async::CancelFlag cancel);
// Removes the title's entry (the caller holds the table's lock); the removed flag, or none().
async::CancelFlag remove_job(JobTable& jobs, const std::string& id);

// Whether an install or verify job runs for exactly this id.
boost::asio::awaitable<bool> is_installing(Library& library, std::string id);

// Sets the view's status, error and detail when the table holds the title, then publishes "library"
// (also when it does not).
boost::asio::awaitable<void> mark_title(Library& library, std::string id, TitleStatus status,
                                        std::optional<std::string> error, std::optional<std::string> detail);

// Starts run_install_job for the title as a task of its own and returns at once.
void start_install(const std::shared_ptr<Library>& library, std::string id);

// The job: refused when the title already has one; otherwise "working", the pipeline, and then a
// refresh (success, cancel) or "broken" with the failure sentence and the error chain (failure).
boost::asio::awaitable<void> run_install_job(std::shared_ptr<Library> library, std::string id);

// Cancels the title's job when it has one, which ends it whatever it waits on; nothing otherwise.
boost::asio::awaitable<void> cancel_job(Library& library, std::string id);

}  // namespace vexo::library
