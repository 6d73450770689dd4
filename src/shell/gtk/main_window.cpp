/*
 * Builds a GTK window around a WebKit view and carries traffic between them and the shell: page
 * messages and system events come in through static signal handlers, and JSON lines go out through
 * deliver() as script calls. open() creates the widgets; destroy() nulls window_ and view_, which
 * is how later calls find the window gone. Widgets are touched on the main thread alone, so the
 * calls that change the window go through on_main(), while state() returns a copy that
 * update_state() refreshes under state_mutex_.
 */
#include "shell/gtk/main_window.hpp"

#include <jsc/jsc.h>

#include "shell/gtk/gtk_shell.hpp"
#include "shell/gtk/page_bridge.hpp"
#include "shell/gtk/page_scheme.hpp"
#include "support/log.hpp"

#include <fmt/format.h>

namespace vexo::shell::gtk {

namespace {

// The page's background (the theme's --bg, #0b0a11), drawn by the window and the web view until the
// page has drawn itself, so the window is never grey or black before its first paint.
constexpr GdkRGBA dark_background{11 / 255.0, 10 / 255.0, 17 / 255.0, 1.0};
// The same colour as dark_background (0x0b = 11, 0x0a = 10, 0x11 = 17); change both together, or
// the window and the empty web view will differ.
constexpr const char* window_css = "window { background-color: #0b0a11; }";

// Makes a pixbuf from tightly packed 8-bit RGBA rows, so the row stride is width * 4: 128 bytes
// for a 32-pixel icon. g_bytes_new copies the pixels and the pixbuf keeps its own reference to
// that copy, so it does not depend on the icon's lifetime. The caller must unref the result.
GdkPixbuf* pixbuf_of(const Icon& icon) {
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
  g_bytes_unref(bytes);
  return pixbuf;
}

}  // namespace

// Creates no widgets. The shell is held by reference and must outlive this object; both
// configurations are copied.
MainWindow::MainWindow(GtkShell& shell, const WindowConfig& config, const PageConfig& page)
    : shell_(shell), config_(config), page_(page) {}

// Releases no widgets, so destroy() must have run after an open(): the signal handlers hold a raw
// pointer to this object.
MainWindow::~MainWindow() = default;

void MainWindow::open() {
  context_ = webkit_web_context_new();
  // The scheme has to be known to the context before the view loads its first address below.
  register_page_scheme(context_, page_.content_security_policy);
  if (page_.automation) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started", G_CALLBACK(on_automation_started), this);
  }

  content_ = webkit_user_content_manager_new();
  // Injected at document start, so the bridge exists before the page's own scripts run, and in the
  // top frame only, so embedded frames do not get the object.
  WebKitUserScript* script =
      webkit_user_script_new(bridge_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, script);
  webkit_user_script_unref(script);
  // Connected before the handler is registered, so that no early message is missed.
  g_signal_connect(content_, "script-message-received::vexo", G_CALLBACK(on_script_message), this);
  webkit_user_content_manager_register_script_message_handler(content_, "vexo");

  // The context, the content manager and the automation flag can be set only at construction,
  // hence g_object_new with properties.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                       content_, "is-controlled-by-automation", page_.automation, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, page_.inspector);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_web_view_set_background_color(view_, &dark_background);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(on_button_press), this);
  // The page is the whole interface: the browser's own menu (Back, Reload) has nothing to offer on it.
  g_signal_connect(view_, "context-menu", G_CALLBACK(on_context_menu), nullptr);

  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(window_);
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, window_css, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  gtk_window_set_title(window, config_.title.c_str());
  gtk_window_set_decorated(window, config_.decorations);
  gtk_window_set_default_size(window, static_cast<int>(config_.width), static_cast<int>(config_.height));
  GdkGeometry limits{};
  limits.min_width = static_cast<int>(config_.min_width);
  limits.min_height = static_cast<int>(config_.min_height);
  gtk_window_set_geometry_hints(window, nullptr, &limits, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(window, TRUE);
  if (page_.window_icon) {
    GdkPixbuf* icon = pixbuf_of(*page_.window_icon);
    gtk_window_set_icon(window, icon);
    g_object_unref(icon);
  }
  // The container takes over the view's floating reference, so destroying the window also releases
  // the view.
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_change), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus_change), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);

  const std::string url = page_.dev_url.empty() ? std::string(page_origin) + "/index.html" : page_.dev_url;
  webkit_web_view_load_uri(view_, url.c_str());
  gtk_widget_show_all(window_);
  gtk_window_present(window);
  // Records the flags now, so state() is right without waiting for the first window event.
  update_state();
}

void MainWindow::destroy() {
  if (!window_) return;
  // Cleared before the widget is destroyed: signals fired during destruction reach handlers that
  // then see no window and do nothing with it. A second destroy() returns at the check above.
  GtkWidget* window = std::exchange(window_, nullptr);
  view_ = nullptr;
  gtk_widget_destroy(window);
  // These two references came from the _new calls in open() and are not owned by the window
  // widget.
  g_clear_object(&content_);
  g_clear_object(&context_);
  std::lock_guard lock(state_mutex_);
  state_ = WindowState{};
}

// Runs step at once on the main thread and otherwise queues it, so a caller on another thread may
// return before the change is made. Either way the step is skipped when the window is gone, and
// the cached flags are refreshed after it.
template <typename Step>
void MainWindow::on_main(Step step) {
  if (shell_.on_main_thread()) {
    if (window_) step();
    update_state();
    return;
  }
  // Never waits for the main thread: the caller may hold a lock that the close handler needs.
  shell_.post([weak = weak_from_this(), step] {
    // The strong reference keeps the object alive during step, whose lambda captures a plain this
    // pointer.
    auto self = weak.lock();
    if (!self || !self->window_) return;
    step();
    self->update_state();
  });
}

void MainWindow::unminimize() {
  on_main([this] { gtk_window_deiconify(GTK_WINDOW(window_)); });
}

void MainWindow::show() {
  on_main([this] { gtk_widget_show(window_); });
}

void MainWindow::set_focus() {
  on_main([this] { gtk_window_present(GTK_WINDOW(window_)); });
}

void MainWindow::hide() {
  on_main([this] { gtk_widget_hide(window_); });
}

WindowState MainWindow::state() const {
  std::lock_guard lock(state_mutex_);
  return state_;
}

void MainWindow::update_state() {
  if (!window_) return;
  GdkWindow* gdk = gtk_widget_get_window(window_);
  // There is no GdkWindow until the widget is realized; the flags then count as neither minimized
  // nor maximized.
  const GdkWindowState flags = gdk ? gdk_window_get_state(gdk) : GdkWindowState{};
  std::lock_guard lock(state_mutex_);
  state_.visible = gtk_widget_get_visible(window_);
  state_.minimized = (flags & GDK_WINDOW_STATE_ICONIFIED) != 0;
  // A hidden window is never reported as focused, even if GTK still calls it active.
  state_.focused = state_.visible && gtk_window_is_active(GTK_WINDOW(window_));
  maximized_ = (flags & GDK_WINDOW_STATE_MAXIMIZED) != 0;
}

void MainWindow::deliver(const std::string& line) {
  if (!view_) return;
  // The line is JSON, which is also a script expression.
  const std::string script =
      "window.__vexoBridge && window.__vexoBridge.onmessage && window.__vexoBridge.onmessage(" + line + ");";
  // The && chain drops the message quietly while the page has set no onmessage. No callback is
  // given, so the script's result and errors are not reported.
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

void MainWindow::minimize() {
  on_main([this] { gtk_window_iconify(GTK_WINDOW(window_)); });
}

void MainWindow::toggle_maximize() {
  on_main([this] {
    // Checked when the step runs, not when it was queued, so the choice follows the window's
    // current state.
    if (is_maximized()) {
      gtk_window_unmaximize(GTK_WINDOW(window_));
    } else {
      gtk_window_maximize(GTK_WINDOW(window_));
    }
  });
}

bool MainWindow::is_maximized() const {
  // Asks GTK while the window exists; afterwards it falls back to the last value update_state()
  // recorded.
  if (window_) return gtk_window_is_maximized(GTK_WINDOW(window_));
  std::lock_guard lock(state_mutex_);
  return maximized_;
}

void MainWindow::start_dragging() {
  // A move drag must start from a real button press, so nothing happens until on_button_press has
  // recorded one. The position is in root coordinates, as GTK expects here.
  if (!window_ || press_button_ == 0) return;
  gtk_window_begin_move_drag(GTK_WINDOW(window_), static_cast<gint>(press_button_), press_x_, press_y_,
                             press_time_);
}

void MainWindow::inner_size(int& width, int& height) const {
  width = height = 0;
  if (window_) gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
}

int MainWindow::scale_factor() const { return window_ ? gtk_widget_get_scale_factor(window_) : 1; }

bool MainWindow::local_page() const {
  if (!view_) return false;
  const char* uri = webkit_web_view_get_uri(view_);
  if (!uri) return false;
  const std::string_view current(uri);
  if (current.starts_with(std::string(page_origin) + "/")) return true;
  // The empty check is needed because every address starts with an empty prefix.
  return !page_.dev_url.empty() && current.starts_with(page_.dev_url);
}

void MainWindow::notify_resized(int width, int height) {
  // configure-event also fires when the window only moves, so an unchanged size is dropped. Going
  // from 800x600 to 801x600 sends {"window":"resized","payload":{"width":801,"height":600}}.
  if (width == last_width_ && height == last_height_) return;
  last_width_ = width;
  last_height_ = height;
  deliver(
      fmt::format("{{\"window\":\"resized\",\"payload\":{{\"width\":{},\"height\":{}}}}}", width, height));
}

gboolean MainWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* window = static_cast<MainWindow*>(self);
  // Do not use window after this call: when the close goes ahead, the shell may have released the
  // last reference to it.
  window->shell_.request_close(window->config_.label);
  // The shell destroys the window itself when the close goes ahead.
  return TRUE;
}

gboolean MainWindow::on_window_state(GtkWidget*, GdkEventWindowState*, gpointer self) {
  auto* window = static_cast<MainWindow*>(self);
  window->update_state();
  window->notify_resized(window->last_width_, window->last_height_);
  return FALSE;
}

gboolean MainWindow::on_focus_change(GtkWidget*, GdkEvent*, gpointer self) {
  auto* window = static_cast<MainWindow*>(self);
  window->update_state();
  return FALSE;
}

gboolean MainWindow::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self) {
  static_cast<MainWindow*>(self)->notify_resized(event->width, event->height);
  return FALSE;
}

gboolean MainWindow::on_button_press(GtkWidget*, GdkEventButton* event, gpointer self) {
  auto* window = static_cast<MainWindow*>(self);
  // GTK reports double and triple clicks as extra events of other types; only plain presses are
  // recorded.
  if (event->type == GDK_BUTTON_PRESS) {
    window->press_button_ = event->button;
    window->press_x_ = static_cast<int>(event->x_root);
    window->press_y_ = static_cast<int>(event->y_root);
    window->press_time_ = event->time;
  }
  // FALSE passes the press on, so the page still receives its click.
  return FALSE;
}

void MainWindow::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
  auto* window = static_cast<MainWindow*>(self);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  // The bridge's post() always sends a string, but a script can call the message handler directly
  // with another type; that is ignored.
  if (!jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  // A C++ exception must not unwind through the C code that emitted the signal, so it is logged
  // here, and the text is still freed below.
  try {
    handle_page_message(window->shell_, *window, text);
  } catch (const std::exception& e) {
    log::error(log::target::root, "the page bridge could not handle a message", {{"err", e.what()}});
  }
  g_free(text);
}

gboolean MainWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                      WebKitPolicyDecisionType type, gpointer self) {
  auto* window = static_cast<MainWindow*>(self);
  // Other decisions, such as those about responses, are left to WebKit's default.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // A missing address becomes empty text, which matches neither prefix below and is refused.
  const std::string_view target(uri ? uri : "");
  // The window shows the launcher's page and nothing else; links out go through open_external.
  const bool own = target.starts_with(std::string(page_origin) + "/") ||
                   (!window->page_.dev_url.empty() && target.starts_with(window->page_.dev_url));
  // New-window requests are refused even for the launcher's own address; only navigation inside
  // this view may go on.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && own) return FALSE;
  log::debug(log::target::root, "the window refused to leave the launcher's page",
             {{"url", std::string(target)}});
  webkit_policy_decision_ignore(decision);
  // TRUE tells WebKit that the decision has been made here, so its default does not run.
  return TRUE;
}

gboolean MainWindow::on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                     gpointer) {
  return TRUE;
}

// Returning null means that a page's request for another view, such as window.open, gets none.
GtkWidget* MainWindow::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void MainWindow::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "vexo-launcher");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  // The session asks for its view through this signal, and on_automation_web_view answers with the
  // existing one.
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_web_view), self);
}

WebKitWebView* MainWindow::on_automation_web_view(WebKitAutomationSession*, gpointer self) {
  auto* window = static_cast<MainWindow*>(self);
  // The session drives the one window the launcher has; it gets no second one.
  if (window->automation_view_given_) return nullptr;
  window->automation_view_given_ = true;
  return window->view_;
}

}  // namespace vexo::shell::gtk
