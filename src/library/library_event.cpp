#include "library/library_event.hpp"

#include "library/library.hpp"
#include "library/title_view.hpp"
#include "shell/app_handle.hpp"

#include <exception>
#include <string>

namespace vexo::library {

boost::asio::awaitable<void> emit_library(Library& library) {
  auto views = co_await library_snapshot(library);
  std::string payload;
  serialize_title_views(views, payload);
  try {
    library.app->emit("library", payload);
  } catch (const std::exception&) {
    // The page gets the next list; nothing else depends on this one having arrived.
  }
}

}  // namespace vexo::library
