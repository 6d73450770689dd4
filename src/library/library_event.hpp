// The "library" event: the whole title list, pushed to the page after every change of the table.
#pragma once

#include <boost/asio/awaitable.hpp>

namespace vexo::library {

struct Library;

// library_snapshot, then "library" with the compact JSON list; no lock is held while it is sent, and a
// failure to deliver it is dropped.
boost::asio::awaitable<void> emit_library(Library& library);

}  // namespace vexo::library
