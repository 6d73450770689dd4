#include "app/app_context.hpp"

#include <fmt/format.h>

#include "app/window_icon.hpp"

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
  context.content_security_policy = content_security_policy(VEXO_CONTENT_HOST, VEXO_AVATAR_HOST);
  context.default_window_icon = default_window_icon();
  return context;
}

std::string content_security_policy(std::string_view content_host, std::string_view avatar_host) {
  return fmt::format(
      "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
      "img-src 'self' data: blob: https://{} https://{}; font-src 'self' data:; "
      "connect-src 'self' ipc: http://ipc.localhost; frame-src 'none'; object-src 'none'",
      content_host, avatar_host);
}

}  // namespace vexo::app
