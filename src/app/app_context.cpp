#include "app/app_context.hpp"

namespace vexo::app {

AppContext build_app_context() {
  AppContext context;
  context.identifier = app_identifier;
  context.product_name = "Vexo Games";
  context.version = app_version;
  // No system decorations: the page draws its own title bar.
  context.windows.push_back(shell::WindowConfig{.label = main_window,
                                                .title = "Vexo Games",
                                                .width = 1180,
                                                .height = 740,
                                                .min_width = 940,
                                                .min_height = 620,
                                                .decorations = false,
                                                .create_at_start = true});
  context.updater = UpdaterSettings{VEXO_UPDATE_FEED_URL, VEXO_UPDATE_PUBLIC_KEY, "passive"};
  return context;
}

}  // namespace vexo::app
