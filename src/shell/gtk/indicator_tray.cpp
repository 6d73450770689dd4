#include "shell/gtk/indicator_tray.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>

#include <system_error>

#include "shell/gtk/tray_menu.hpp"
#include "support/error.hpp"
#include "support/log.hpp"

#include <fmt/format.h>

namespace vexo::shell::gtk {

namespace {

// The host reads the icon from a file: the window icon as a PNG in a folder of this process.
std::filesystem::path write_icon(const Icon& icon, const std::string& name) {
  std::filesystem::path dir =
      std::filesystem::path(g_get_user_runtime_dir()) / fmt::format("vexo-launcher-tray-{}", getpid());
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) throw Error(ec.message()).with_context("create the tray icon's folder {}", dir.string());
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all, ec);
  // The indicator compares this folder with the icon theme's search path as text.
  dir = std::filesystem::canonical(dir, ec);
  if (ec) throw Error(ec.message()).with_context("resolve the tray icon's folder");
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
  g_bytes_unref(bytes);
  GError* error = nullptr;
  const std::string file = (dir / (name + ".png")).string();
  const bool saved = gdk_pixbuf_save(pixbuf, file.c_str(), "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (!saved) {
    Error failure(error ? error->message : "unknown error");
    g_clear_error(&error);
    throw std::move(failure).with_context("write the tray icon {}", file);
  }
  return dir;
}

bool on_icon_theme_path(const std::string& dir) {
  gchar** paths = nullptr;
  gint count = 0;
  gtk_icon_theme_get_search_path(gtk_icon_theme_get_default(), &paths, &count);
  bool found = false;
  for (gint i = 0; i < count && !found; ++i) found = dir == paths[i];
  g_strfreev(paths);
  return found;
}

void put_on_icon_theme_path(const std::filesystem::path& dir) {
  if (!on_icon_theme_path(dir.string()))
    gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), dir.c_str());
}

}  // namespace

IndicatorTray::IndicatorTray(TraySpec spec) : spec_(std::move(spec)) {
  const std::string icon_name = "vexo-launcher-" + spec_.id;
  if (spec_.icon) {
    icon_dir_ = write_icon(*spec_.icon, icon_name);
    // Without a notification-area host the indicator falls back to a status icon of its own and looks
    // for its folder on the icon theme's search path; when the folder is not there yet, that search
    // reads past the end of the path list (a crash at start on a desktop without a host). With the
    // folder already on the path the search stops at it.
    put_on_icon_theme_path(icon_dir_);
  }

  GtkWidget* first_item = nullptr;
  GtkWidget* menu = build_tray_menu(spec_.menu, spec_.on_menu_event, &first_item);
  menu_ = menu;

  AppIndicator* indicator =
      icon_dir_.empty()
          ? app_indicator_new(spec_.id.c_str(), "applications-games",
                              APP_INDICATOR_CATEGORY_APPLICATION_STATUS)
          : app_indicator_new_with_path(spec_.id.c_str(), icon_name.c_str(),
                                        APP_INDICATOR_CATEGORY_APPLICATION_STATUS, icon_dir_.c_str());
  if (!indicator) throw Error("the notification-area icon could not be created");
  app_indicator_set_title(indicator, spec_.tooltip.c_str());
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  if (first_item) app_indicator_set_secondary_activate_target(indicator, first_item);
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  indicator_ = indicator;
}

IndicatorTray::~IndicatorTray() {
  if (indicator_) {
    app_indicator_set_status(static_cast<AppIndicator*>(indicator_), APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(indicator_);
  }
  if (menu_) {
    gtk_widget_destroy(static_cast<GtkWidget*>(menu_));
    g_object_unref(menu_);
  }
  if (!icon_dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(icon_dir_, ec);
  }
}

}  // namespace vexo::shell::gtk
