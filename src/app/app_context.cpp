#include "app/app_context.hpp"

#include <fmt/format.h>

#include "app/page_image_setting.hpp"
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
  context.content_security_policy = content_security_policy(
      page_image_sources(page_image_sources_setting(), VEXO_CONTENT_HOST, VEXO_AVATAR_HOST));
  context.default_window_icon = default_window_icon();
  return context;
}

std::string page_image_sources(std::string_view configured, std::string_view content_host,
                               std::string_view avatar_host) {
  if (!configured.empty()) return std::string(configured);
  return fmt::format("https://{} https://{}", content_host, avatar_host);
}

std::string content_security_policy(std::string_view image_sources) {
  return fmt::format(
      "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
      "img-src 'self' data: blob: {}; font-src 'self' data:; "
      "connect-src 'self' ipc: http://ipc.localhost; frame-src 'none'; object-src 'none'",
      image_sources);
}

}  // namespace vexo::app
