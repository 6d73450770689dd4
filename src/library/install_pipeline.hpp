// The install pipeline: brings a title's folder to the release its channel points at, assembling
// new and changed files in staging files under download journals, checking each against its
// SHA-256, moving it into place, removing what the release drops and writing the install record.
#pragma once

#include "library/library.hpp"

#include <boost/asio/awaitable.hpp>

#include <string>

namespace vexo::library {

// Succeeds, or fails with one error and its chain of contexts ("cancelled" once the flag is seen).
// What a failed run has downloaded stays in the staging folder for the next run.
boost::asio::awaitable<void> install_release(std::string title, Library& library, async::CancelFlag cancel);

}  // namespace vexo::library
