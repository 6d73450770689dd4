/*
 * Puts a tray item on the session bus and answers the host's calls to it. create connects, checks
 * for a host and builds the item; export_item makes both menus and registers the object before it
 * asks for the bus name, so the item can answer by the time the watcher hears of it. The name and
 * watcher callbacks set a flag each, and registration goes out once both are set. Host calls enter
 * through the static handlers, which pass them to on_method and property. Both menus point into
 * the item's own members, so the destructor takes them down first.
 */
#include "shell/gtk/status_notifier_item.hpp"

#include <libdbusmenu-glib/menuitem.h>
#include <unistd.h>

#include "shell/gtk/tray_menu.hpp"
#include "support/log.hpp"

#include <fmt/format.h>

namespace vexo::shell::gtk {

namespace {

constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";
constexpr const char* watcher_path = "/StatusNotifierWatcher";
constexpr const char* item_interface = "org.kde.StatusNotifierItem";
constexpr const char* item_path = "/StatusNotifierItem";
// The dbusmenu server is made at this path and the Menu property reports it; the two must agree
// for the host to find the menu.
constexpr const char* menu_path = "/MenuBar";
// This also bounds the blocking call in host_present, which can hold up the main thread for two
// seconds.
constexpr int bus_timeout_ms = 2000;

// GDBus checks incoming calls against this description, so on_method may unpack arguments without
// testing their types. A property declared here needs a branch in property, or reading it gives an
// error.
constexpr const char* item_xml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// Whether a watcher is on the bus and says a host shows its items: without one nothing would show ours.
bool host_present(GDBusConnection* bus) {
  GError* error = nullptr;
  // The flag keeps the question from starting a watcher. No watcher, an error reply and a timeout
  // all come back as null and count as no host.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, watcher_name, watcher_path, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", watcher_name, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, bus_timeout_ms, nullptr, &error);
  if (!reply) {
    g_clear_error(&error);
    return false;
  }
  // The reply is a tuple around a variant, and unpacking gives a new reference to the inner value,
  // so both are released below.
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  // The type is tested first because g_variant_get_boolean may be called only on a boolean.
  const bool present = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
  g_variant_unref(value);
  g_variant_unref(reply);
  return present;
}

// The icon as the item's pixmaps: ARGB32 in network byte order; none without an icon.
GVariant* pixmaps(const std::optional<Icon>& icon) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  if (icon && !icon->rgba.empty()) {
    std::string argb(icon->rgba.size(), '\0');
    // Alpha moves from last to first in each pixel: the bytes 10 20 30 FF become FF 10 20 30. The
    // bound i + 3 keeps a trailing partial pixel from being read past its end.
    for (std::size_t i = 0; i + 3 < argb.size(); i += 4) {
      argb[i] = icon->rgba[i + 3];
      argb[i + 1] = icon->rgba[i];
      argb[i + 2] = icon->rgba[i + 1];
      argb[i + 3] = icon->rgba[i + 2];
    }
    // The array copies the bytes, so argb may go out of scope; the @ below takes the finished
    // variant as it is.
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    g_variant_builder_add(&builder, "(ii@ay)", static_cast<gint32>(icon->width),
                          static_cast<gint32>(icon->height), bytes);
  }
  // The builder was given its full type, so ending it with nothing added gives a valid empty
  // array.
  return g_variant_builder_end(&builder);
}

// What one dbusmenu entry needs when chosen. The signal connection owns it, but both pointers lead
// into the StatusNotifierItem: popup is the address of its menu_ member, not of a widget, so it
// reads whatever the member holds at that moment.
struct ExportedItem {
  std::string id;
  const std::function<void(const std::string&)>* on_menu_event;
  GtkWidget** popup;
};

void on_exported_item(DbusmenuMenuitem*, guint, gpointer data) {
  auto* item = static_cast<ExportedItem*>(data);
  // A choice on the host's menu closes ours if ContextMenu had opened it.
  if (*item->popup) gtk_menu_popdown(GTK_MENU(*item->popup));
  if (*item->on_menu_event) (*item->on_menu_event)(item->id);
}

}  // namespace

std::unique_ptr<StatusNotifierItem> StatusNotifierItem::create(TraySpec& spec) {
  GError* error = nullptr;
  // This reference passes to the item when it is constructed; until then a failing path has to
  // release it.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    log::debug(log::target::root, "no session bus for the tray icon", {{"err", error ? error->message : ""}});
    g_clear_error(&error);
    return nullptr;
  }
  if (!host_present(bus)) {
    g_object_unref(bus);
    return nullptr;
  }
  // A copy: when the item cannot be put on the bus, the fallback takes the spec.
  std::unique_ptr<StatusNotifierItem> item(new StatusNotifierItem(bus, spec));
  // A failed export destroys the half-built item here, and its destructor releases the bus along
  // with whatever was already made.
  if (!item->export_item()) return nullptr;
  return item;
}

StatusNotifierItem::StatusNotifierItem(GDBusConnection* bus, TraySpec spec)
    : spec_(std::move(spec)), bus_(bus) {
  // The counter keeps names apart within one process: with process id 4711 the first item is
  // org.kde.StatusNotifierItem-4711-1 and the next ends in -2.
  static unsigned made = 0;
  bus_name_ = fmt::format("org.kde.StatusNotifierItem-{}-{}", getpid(), ++made);
}

bool StatusNotifierItem::export_item() {
  // The menu keeps the address of the callback, so it must be given the member, which lives as
  // long as the item, and not a local copy.
  menu_ = build_tray_menu(spec_.menu, spec_.on_menu_event);

  menu_server_ = dbusmenu_server_new(menu_path);
  DbusmenuMenuitem* root = dbusmenu_menuitem_new();
  for (const auto& entry : spec_.menu) {
    DbusmenuMenuitem* item = dbusmenu_menuitem_new();
    if (entry.kind == TrayMenuEntry::Kind::separator) {
      dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TYPE, "separator");
    } else {
      dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, entry.text.c_str());
      dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, entry.enabled);
      // The handler is deleted together with the signal connection, so it lives as long as the
      // menu entry does.
      auto* handler = new ExportedItem{entry.id, &spec_.on_menu_event, &menu_};
      g_signal_connect_data(
          item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_exported_item), handler,
          [](gpointer data, GClosure*) { delete static_cast<ExportedItem*>(data); }, GConnectFlags{});
    }
    dbusmenu_menuitem_child_append(root, item);
    // The root took its own reference on append, so ours is dropped; likewise the server keeps the
    // root below.
    g_object_unref(item);
  }
  dbusmenu_server_set_root(menu_server_, root);
  g_object_unref(root);

  // The null entry is the property setter, which is not needed as the XML declares the properties
  // read-only.
  static const GDBusInterfaceVTable vtable{
      &StatusNotifierItem::on_method_call, &StatusNotifierItem::on_get_property, nullptr, {}};
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(item_xml, nullptr);
  GError* error = nullptr;
  // The registration holds a bare pointer to this item, so the destructor must unregister it. An
  // id of zero means failure.
  object_id_ =
      g_dbus_connection_register_object(bus_, item_path, node->interfaces[0], &vtable, this, nullptr, &error);
  g_dbus_node_info_unref(node);
  if (!object_id_) {
    log::warn(log::target::root, "the tray icon could not be put on the session bus",
              {{"err", error ? error->message : ""}});
    g_clear_error(&error);
    return false;
  }

  // The watcher learns of the item once its name is ours, and again whenever the watcher restarts.
  name_id_ = g_bus_own_name_on_connection(
      bus_, bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
      [](GDBusConnection*, const char*, gpointer self) {
        auto* item = static_cast<StatusNotifierItem*>(self);
        item->name_owned_ = true;
        item->register_with_watcher();
      },
      [](GDBusConnection*, const char*, gpointer self) {
        static_cast<StatusNotifierItem*>(self)->name_owned_ = false;
      },
      this, nullptr);
  watch_id_ = g_bus_watch_name_on_connection(
      bus_, watcher_name, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const char*, const char*, gpointer self) {
        auto* item = static_cast<StatusNotifierItem*>(self);
        item->watcher_up_ = true;
        item->register_with_watcher();
      },
      [](GDBusConnection*, const char*, gpointer self) {
        // Clearing the flag holds registration back while no watcher is there; the next one to
        // appear sets it and registers the item anew.
        static_cast<StatusNotifierItem*>(self)->watcher_up_ = false;
      },
      this, nullptr);
  // True means that the object is on the connection; the name and the watcher's consent are still
  // to come through the main loop.
  return true;
}

void StatusNotifierItem::register_with_watcher() {
  // The two callbacks may come in either order. If the watcher appears first, this returns because
  // the name is not yet ours, and the call made when the name is acquired sends the registration.
  if (!name_owned_ || !watcher_up_) return;
  // The call does not wait, and its callback gets no pointer to the item, so the item may be
  // destroyed before the reply comes.
  g_dbus_connection_call(
      bus_, watcher_name, watcher_path, watcher_name, "RegisterStatusNotifierItem",
      g_variant_new("(s)", bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, bus_timeout_ms,
      nullptr,
      [](GObject* source, GAsyncResult* result, gpointer) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (reply) {
          g_variant_unref(reply);
        } else {
          log::warn(log::target::root, "the notification-area host did not take the tray icon",
                    {{"err", error ? error->message : ""}});
          g_clear_error(&error);
        }
      },
      nullptr);
}

// The order matters: the watch and the name go first so that their callbacks no longer reach this
// item, then the object, then the menus whose handlers point into spec_ and menu_. The bus goes
// last because the earlier steps use it. The tests allow for an item whose export stopped halfway.
StatusNotifierItem::~StatusNotifierItem() {
  if (watch_id_) g_bus_unwatch_name(watch_id_);
  if (name_id_) g_bus_unown_name(name_id_);
  if (object_id_) g_dbus_connection_unregister_object(bus_, object_id_);
  if (menu_server_) g_object_unref(menu_server_);
  if (menu_) {
    // Destroying takes the widget apart; the unref then gives up the reference that
    // build_tray_menu took for its caller.
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
  }
  g_object_unref(bus_);
}

void StatusNotifierItem::popup_menu(int x, int y) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !menu_) return;
  GdkWindow* root = gdk_get_default_root_window();
  // The host's call is no input event of ours: a press of the pointer at the given place stands for it.
  GdkEvent* trigger = gdk_event_new(GDK_BUTTON_PRESS);
  // gdk_event_free releases the event's window, so the event needs a reference of its own to the
  // root window.
  trigger->button.window = GDK_WINDOW(g_object_ref(root));
  trigger->button.button = GDK_BUTTON_SECONDARY;
  trigger->button.time = GDK_CURRENT_TIME;
  trigger->button.x_root = x;
  trigger->button.y_root = y;
  // GTK takes the device for the menu's grab from the trigger event, so the made-up press has to
  // name the pointer.
  gdk_event_set_device(trigger, gdk_seat_get_pointer(gdk_display_get_default_seat(display)));
  // With a rectangle of one pixel and both anchors at north-west, the menu's top left corner lands
  // on the given point: a call with 1200, 20 opens it there, unless GTK shifts it to fit the
  // screen.
  const GdkRectangle at{x, y, 1, 1};
  gtk_menu_popup_at_rect(GTK_MENU(menu_), root, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, trigger);
  gdk_event_free(trigger);
}

void StatusNotifierItem::on_method(const std::string& method, GVariant* parameters) {
  TrayIconEvent event;
  if (method == "Activate") {
    event.button = MouseButton::left;
  } else if (method == "ContextMenu") {
    event.button = MouseButton::right;
  } else if (method == "SecondaryActivate") {
    event.button = MouseButton::middle;
  } else {
    // Scroll ends here, before the unpacking below: its arguments are a number and a string, which
    // "(ii)" would not match.
    return;
  }
  gint32 x = 0;
  gint32 y = 0;
  g_variant_get(parameters, "(ii)", &x, &y);
  // The right button opens the menu whatever the spec says, the left one if menu_on_left_click is
  // set, the middle one never.
  if (event.button == MouseButton::right || (event.button == MouseButton::left && spec_.menu_on_left_click))
    popup_menu(x, y);
  // The event is reported for clicks that opened the menu as well, and last, since the callback
  // may not return.
  if (spec_.on_icon_event) spec_.on_icon_event(event);
}

// The values are new floating variants that GDBus takes over. Null stands for an unknown name and
// becomes an error in on_get_property.
GVariant* StatusNotifierItem::property(const std::string& name) const {
  if (name == "Category") return g_variant_new_string("ApplicationStatus");
  if (name == "Id") return g_variant_new_string(spec_.id.c_str());
  if (name == "Title") return g_variant_new_string(spec_.tooltip.c_str());
  if (name == "Status") return g_variant_new_string("Active");
  if (name == "WindowId") return g_variant_new_int32(0);
  if (name == "IconPixmap") return pixmaps(spec_.icon);
  if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return pixmaps(std::nullopt);
  if (name == "IconName" || name == "OverlayIconName" || name == "AttentionIconName" ||
      name == "AttentionMovieName")
    return g_variant_new_string("");
  if (name == "ToolTip")
    return g_variant_new("(s@a(iiay)ss)", "", pixmaps(std::nullopt), spec_.tooltip.c_str(), "");
  // This tells the host that the item is just a menu, in step with on_method, which then opens the
  // menu on Activate too.
  if (name == "ItemIsMenu") return g_variant_new_boolean(spec_.menu_on_left_click);
  if (name == "Menu") return g_variant_new_object_path(menu_path);
  return nullptr;
}

void StatusNotifierItem::on_method_call(GDBusConnection*, const char*, const char*, const char*,
                                        const char* method, GVariant* parameters,
                                        GDBusMethodInvocation* invocation, gpointer self) {
  // Answered first: the handler may end the process.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  static_cast<StatusNotifierItem*>(self)->on_method(method, parameters);
}

GVariant* StatusNotifierItem::on_get_property(GDBusConnection*, const char*, const char*, const char*,
                                              const char* name, GError** error, gpointer self) {
  GVariant* value = static_cast<const StatusNotifierItem*>(self)->property(name);
  // GDBus expects an error to be set whenever the getter returns null.
  if (!value)
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "%s has no property %s", item_interface,
                name);
  return value;
}

}  // namespace vexo::shell::gtk
