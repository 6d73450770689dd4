// The start-up hook: builds everything the commands, background tasks and window handlers share,
// once, on the main thread, when the event loop is ready. Any error ends the process.
#pragma once

#include <memory>

#include "app/app.hpp"

namespace vexo::app {

void setup(const std::shared_ptr<App>& app);

}  // namespace vexo::app
