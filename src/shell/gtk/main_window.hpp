// Window "main": an undecorated GTK window holding the web view that shows the page. Created,
// changed and destroyed on the main thread; a call from another thread is posted there and returns
// at once, and state() reads flags the main thread keeps current.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <mutex>
#include <string>

#include "shell/shell.hpp"
#include "shell/windowed.hpp"

namespace vexo::shell::gtk {

class GtkShell;

class MainWindow : public Window, public std::enable_shared_from_this<MainWindow> {
 public:
  MainWindow(GtkShell& shell, const WindowConfig& config, const PageConfig& page);
  ~MainWindow() override;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Builds the widgets and starts loading the page (main thread).
  void open();
  // Destroys the widgets; the object stays for callers that still hold it (main thread).
  void destroy();

  const std::string& label() const override { return config_.label; }
  void unminimize() override;
  void show() override;
  void set_focus() override;
  void hide() override;
  WindowState state() const override;

  // Main thread only, for the page bridge.
  void deliver(const std::string& line);
  void minimize();
  void toggle_maximize();
  bool is_maximized() const;
  void start_dragging();
  void inner_size(int& width, int& height) const;
  int scale_factor() const;
  // Whether the page now shown is the launcher's own (the embedded page, or the development server).
  bool local_page() const;

 private:
  template <typename Step>
  void on_main(Step step);
  void update_state();
  void notify_resized(int width, int height);

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer self);
  static gboolean on_focus_change(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
  static gboolean on_button_press(GtkWidget*, GdkEventButton*, gpointer self);
  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                   gpointer self);
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                  gpointer);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession*, gpointer self);
  static WebKitWebView* on_automation_web_view(WebKitAutomationSession*, gpointer self);

  GtkShell& shell_;
  WindowConfig config_;
  PageConfig page_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  bool automation_view_given_ = false;
  int last_width_ = 0;
  int last_height_ = 0;
  bool last_maximized_ = false;
  // The last press on the page, which a drag of the window starts from.
  guint press_button_ = 0;
  int press_x_ = 0;
  int press_y_ = 0;
  guint32 press_time_ = 0;

  mutable std::mutex state_mutex_;
  WindowState state_{.visible = false, .minimized = false, .focused = false};
  bool maximized_ = false;
};

// "vexo://localhost/index.html": where the embedded page is served.
inline constexpr const char* page_scheme = "vexo";
inline constexpr const char* page_origin = "vexo://localhost";

}  // namespace vexo::shell::gtk
