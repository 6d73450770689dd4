// Uninstall: a title's install folder removed whole, with a job entry held for the title meanwhile,
// so no install, verify or launch of it starts into a folder that is being deleted.
#pragma once

#include "library/library.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>

namespace vexo::library {

// Refuses with "close {} first" while the title's game runs, with "{} is busy; stop the download
// first" while a job runs for it, and with the folder-name error for an id that cannot name a folder.
// Otherwise deletes the title's folder under the install root when there is one (failing with
// "remove {folder}" around the system's reason, without a refresh), then refreshes the library and
// drops the refresh's error. The configured channel and automatic-update switch stay.
boost::asio::awaitable<void> uninstall_title(std::shared_ptr<Library> library, std::string id);

}  // namespace vexo::library
