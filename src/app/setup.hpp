// The start-up hook: builds everything the commands, background tasks and window handlers share,
// once, on the main thread, when the event loop is ready. Any error ends the process.
#pragma once

#include <memory>

#include "app/app.hpp"

namespace vexo::app {

void setup(const std::shared_ptr<App>& app);

// The loop is ending: removes the local API's lockfile once setup has handed the state over.
void on_exit(const App& app);

}  // namespace vexo::app
