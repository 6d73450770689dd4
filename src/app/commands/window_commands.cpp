#include "app/commands/commands.hpp"
#include "app/window_and_tray.hpp"

namespace vexo::app::commands {

// Hides window "main" whatever window the call came from; close_to_tray does not matter here.
Reply hide_window(App& app, CommandArgs) {
  if (auto window = app.shell().window(main_window)) window->hide();
  co_return null_reply;
}

Reply quit(App& app, CommandArgs) {
  quit_app(app);
  co_return null_reply;
}

}  // namespace vexo::app::commands
