/*
 * Snapshots the title table, serializes that one snapshot into a local string and emits it, so
 * later table changes wait for another event.
 */
#include "library/library_event.hpp"

#include "library/library.hpp"
#include "library/title_view.hpp"
#include "shell/event_sink.hpp"
#include "shell/events.hpp"

#include <exception>
#include <string>

namespace vexo::library {

boost::asio::awaitable<void> emit_library(Library& library) {
  auto views = co_await library_snapshot(library);
  std::string payload;
  serialize_title_views(views, payload);
  library.events.emit(shell::events::library, payload);
}

}  // namespace vexo::library
