// The real window under Xvfb, driven through WebKitWebDriver: the launcher runs with --automation and
// the driver's session takes over its web view. Run by ctest through with_xvfb.sh; on their own they skip.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include "support/fs.hpp"
#include "tests/shell/x_popups.hpp"
#include "tests/support/fake_service.hpp"
#include "tests/support/launcher_client.hpp"
#include "tests/support/webdriver.hpp"

namespace vexo {
namespace {

using testkit::LauncherHome;
using testkit::WebDriverSession;

// A command posted through the page's bridge, as the page posts them, and its answer: {"ok":VALUE} or
// {"err":TEXT}. Its id is far above the page's own, and every other message still reaches the page.
std::string invoke_script(const std::string& command) {
  // WebDriver passes its completion callback as the last argument. The script puts its own handler
  // in front of the page's for one call, and restores the page's handler before it reports the
  // matching answer. The command is placed in a quoted script literal as it stands, so it must
  // hold no single quote or backslash.
  return "const done = arguments[arguments.length - 1];"
         "const bridge = window.__vexoBridge;"
         "const id = 1000000000 + Math.floor(Math.random() * 1000000);"
         "const page = bridge.onmessage;"
         "bridge.onmessage = (message) => {"
         "  const frame = typeof message === 'string' ? JSON.parse(message) : message;"
         "  if (frame.id !== id) { if (page) page(message); return; }"
         "  bridge.onmessage = page;"
         "  done('err' in frame ? { err: frame.err } : { ok: frame.ok });"
         "};"
         "bridge.post(JSON.stringify({ id, cmd: '" +
         command + "', args: {} }));";
}

// Starts a launcher of its own for each test and drives its page through a WebDriver session.
// Tests send commands over the page's bridge and then look at the answer, the window or the files
// in the home. The home is declared before the driver, so it is destroyed after it.
class GtkWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("VEXO_TEST_DISPLAY");
    if (!display) GTEST_SKIP() << "needs a display: ctest runs these through tests/shell/with_xvfb.sh";
    env_ = home_.environment();
    env_.push_back(shell::EnvChange::set("DISPLAY", display));
    // The page's web process runs without its sandbox in the test container.
    env_.push_back(shell::EnvChange::set("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1"));
    // Makes Mesa render in software, so no graphics hardware is needed.
    env_.push_back(shell::EnvChange::set("LIBGL_ALWAYS_SOFTWARE", "1"));
    env_.insert(env_.end(), extra_env_.begin(), extra_env_.end());
    driver_.emplace(env_, VEXO_LAUNCHER_EXE, std::vector<std::string>{"--automation"});
    // The page is ready once its script has taken the bridge's messages.
    wait_for_page();
  }

  void wait_for_page() {
    // Gives the page at least 30 seconds: 600 tries with 50 ms between them. The script ends in
    // "|| null" because null is what the loop takes for "not yet"; a plain false would be mistaken
    // for ready.
    for (int i = 0; i < 600; ++i) {
      auto ready = driver_->post(
          "/execute/sync",
          {{"script",
            "return document.readyState === 'complete' && !!window.__vexoBridge?.onmessage || null;"},
           {"args", nlohmann::json::array()}});
      if (!ready.is_null()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // A fatal failure during SetUp also keeps the test body from running against a page that is
    // not ready.
    FAIL() << "the page never took the bridge";
  }

  // Returns only when the answer frame has come back, which says the command was answered, not
  // that its effect on the window is complete.
  nlohmann::json invoke(const std::string& command) { return driver_->execute_async(invoke_script(command)); }

  // The window's visibility once it has settled at `visible`, or as it last was: commands and
  // hand-overs reach the window from other threads, after their callers have gone on.
  bool settles_visible(bool visible) {
    // Allows at least 10 seconds, 400 tries 25 ms apart. The whole answer is compared, so an err
    // counts as not settled and is simply asked again.
    for (int i = 0; i < 400; ++i) {
      if (invoke("plugin:window|is_visible") == nlohmann::json{{"ok", visible}}) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }

  LauncherHome home_;
  // Set by a derived fixture before SetUp; applied after the home's environment.
  std::vector<shell::EnvChange> extra_env_;
  // Kept after start-up so that a test can run a second launcher in the same environment.
  std::vector<shell::EnvChange> env_;
  // Empty until SetUp has passed its skip check, since building it needs the display.
  std::optional<WebDriverSession> driver_;
};

TEST_F(GtkWindowTest, ThePageComesFromTheLaunchersOwnSchemeAndTheSnapshotAnswersThroughTheBridge) {
  EXPECT_EQ(driver_->current_url(), "vexo://localhost/index.html");
  EXPECT_EQ(driver_->get("/title"), "Vexo Games");
  auto snapshot = invoke("snapshot");
  ASSERT_TRUE(snapshot.contains("ok")) << snapshot.dump();
  EXPECT_EQ(snapshot["ok"]["launcher"]["version"], "26.815.83");
  EXPECT_EQ(snapshot["ok"]["account"]["status"], "signed_out");
  // A name that is no command gets the shell's answer.
  EXPECT_EQ(invoke("no_such_command"), (nlohmann::json{{"err", "Command no_such_command not found"}}));
}

TEST_F(GtkWindowTest, TheWindowIsUndecoratedAtItsSizeAndItsScreenshotShowsThePage) {
  auto rect = driver_->get("/window/rect");
  EXPECT_EQ(rect["width"], 1180);
  EXPECT_EQ(rect["height"], 740);
  EXPECT_EQ(invoke("plugin:window|is_decorated"), (nlohmann::json{{"ok", false}}));

  const std::string png = driver_->screenshot_png();
  // Offsets up to 23 are read below, so the size is checked first.
  ASSERT_GT(png.size(), 24u);
  ASSERT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  // Combines four bytes, highest first. The casts keep bytes from 0x80 upwards from turning
  // negative where char is signed: 1180 is 00 00 04 9C, and 4 * 256 + 156 gives 1180 only if 9C
  // counts as 156.
  auto be32 = [&](std::size_t at) {
    return (static_cast<unsigned char>(png[at]) << 24) | (static_cast<unsigned char>(png[at + 1]) << 16) |
           (static_cast<unsigned char>(png[at + 2]) << 8) | static_cast<unsigned char>(png[at + 3]);
  };
  // After the 8-byte signature a PNG has the header chunk's length and type, 4 bytes each, so the
  // width starts at 16 and the height at 20.
  EXPECT_EQ(be32(16), 1180u);
  EXPECT_EQ(be32(20), 740u);
  // Kept beside the test program for a look.
  std::ofstream("gtk_window.png", std::ios::binary) << png;
}

TEST_F(GtkWindowTest, APageFetchToAnyHostIsBlockedByThePolicy) {
  vexo::testkit::FakeService service;
  // This route would answer, so a failed fetch to it cannot be put down to a missing server, and
  // the request count at the end shows whether anything left the page.
  service.on("GET", "/ping", vexo::testkit::Reply::json(200, "{}"));
  for (const std::string& url : {service.url("/ping"), std::string("https://content.vexo.example/x.json")}) {
    SCOPED_TRACE(url);
    // Both outcomes end the script, so a fetch that gets through is reported instead of timing
    // out. After a rejection it waits 50 ms, because the violation event may arrive later than the
    // rejection and would otherwise be read as null.
    auto result = driver_->execute_async(
        "const done = arguments[arguments.length - 1];"
        "let violated = null;"
        "document.addEventListener('securitypolicyviolation', (e) => { violated = e.effectiveDirective; });"
        "fetch('" +
        url +
        "').then(() => done({ loaded: true }), (e) => setTimeout(() => done({ blocked: String(e), violated "
        "}), "
        "50));");
    EXPECT_FALSE(result.contains("loaded")) << result.dump();
    EXPECT_EQ(result["violated"], "connect-src") << result.dump();
  }
  EXPECT_EQ(service.request_count(), 0u);
}

TEST_F(GtkWindowTest, ShellCommandsOutsideThePermissionsAreRefusedAndTheTitleBarsRun) {
  for (const char* command : {"plugin:window|hide", "plugin:window|set_size", "plugin:updater|check",
                              "plugin:window|show", "plugin:webview|create_webview_window"}) {
    SCOPED_TRACE(command);
    auto result = invoke(command);
    ASSERT_TRUE(result.contains("err")) << result.dump();
    // Looks for the wording of a refusal, so an answer that the command was not found would not
    // pass.
    EXPECT_NE(result["err"].get<std::string>().find("not allowed"), std::string::npos) << result.dump();
  }
  auto visible = invoke("plugin:window|is_visible");
  EXPECT_EQ(visible, (nlohmann::json{{"ok", true}})) << "a refused hide hid the window";
  EXPECT_EQ(invoke("plugin:window|minimize"), (nlohmann::json{{"ok", nullptr}}));
  EXPECT_EQ(invoke("plugin:window|is_maximized"), (nlohmann::json{{"ok", false}}));
}

TEST_F(GtkWindowTest, TheCloseButtonHidesTheWindowToTheTrayAndASecondLaunchBringsItBack) {
  // The title bar's close button calls hide_window.
  EXPECT_EQ(invoke("hide_window"), (nlohmann::json{{"ok", nullptr}}));
  EXPECT_TRUE(settles_visible(false));

  // A later launch hands over and ends; the running one shows its window again.
  auto second = testkit::Launcher::run_to_end(home_, {}, env_);
  // Success shows only that the second process ended well; the window coming back is the proof
  // that the running launcher was told.
  EXPECT_TRUE(second.success()) << second.text();
  EXPECT_TRUE(settles_visible(true));
  // A close request with close_to_tray on (the default): hidden again, the launcher keeps running.
  EXPECT_EQ(invoke("plugin:window|close"), (nlohmann::json{{"ok", nullptr}}));
  // Asked once, without polling: by the time close has been answered the window must already be
  // hidden.
  EXPECT_EQ(invoke("plugin:window|is_visible"), (nlohmann::json{{"ok", false}}));
  // An answered snapshot shows that both the process and the page's bridge survive the hiding.
  EXPECT_EQ(invoke("snapshot")["ok"]["launcher"]["version"], "26.815.83");
}

TEST_F(GtkWindowTest, TheSchemeServesThePageWithThePolicyAndAnUnknownPathIsNotFound) {
  // Promise.all keeps the order of the requests, so the results can be read by index. The URL
  // parser folds /assets/../secret into /secret before the request is made, so the scheme is asked
  // for a path that it does not serve.
  auto result = driver_->execute_async(
      "const done = arguments[arguments.length - 1];"
      "Promise.all(['/index.html', '/no/such/file.js', '/assets/../secret'].map((p) => fetch(p).then("
      "(r) => ({ status: r.status, type: r.headers.get('content-type'), "
      "csp: r.headers.get('content-security-policy') }))))"
      ".then(done, (e) => done(String(e)));");
  ASSERT_TRUE(result.is_array()) << result.dump();
  EXPECT_EQ(result[0]["status"], 200);
  EXPECT_EQ(result[0]["type"], "text/html; charset=utf-8");
  EXPECT_EQ(result[0]["csp"],
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: "
            "blob: https://content.vexo.example https://avatars.vexo.example; font-src 'self' data:; "
            "connect-src 'self' ipc: http://ipc.localhost; frame-src 'none'; object-src 'none'");
  EXPECT_EQ(result[1]["status"], 404);
  EXPECT_EQ(result[2]["status"], 404);
}

TEST_F(GtkWindowTest, ARightClickOnThePageOpensNoMenuOfTheBrowser) {
  const std::string display = std::getenv("VEXO_TEST_DISPLAY");
  // Taken before the click as the baseline, so popups that are already on the display do not count
  // as a menu.
  const int before = shell::test_support::shown_popups(display);
  // The counter is kept on the page's window object because each script runs separately. Ending
  // with done(null) makes sure the listener is attached before the click is sent.
  driver_->execute_async(
      "const done = arguments[arguments.length - 1];"
      "window.__contextMenus = 0;"
      "document.addEventListener('contextmenu', () => { window.__contextMenus += 1; });"
      "done(null);");
  // A real click through the X server: the browser's menu answers input from the window system, not
  // the driver's own.
  const auto rect = driver_->get("/window/rect");
  // Clicks the middle of the window: for 1180 by 740 that is 590 right of and 370 below its
  // corner.
  shell::test_support::right_click(display, rect["x"].get<int>() + rect["width"].get<int>() / 2,
                                   rect["y"].get<int>() + rect["height"].get<int>() / 2);
  bool reached = false;
  for (int i = 0; i < 200 && !reached; ++i) {
    // Must equal one, so a single click that raised two events would fail as well.
    reached = driver_->execute_async("arguments[arguments.length - 1](window.__contextMenus);") == 1;
    if (!reached) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ASSERT_TRUE(reached) << "the right click never reached the page";
  // The browser's menu would be up by now; give it a generous while all the same.
  for (int i = 0; i < 40; ++i) {
    ASSERT_EQ(shell::test_support::shown_popups(display), before) << "a menu opened on the page";
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}

// A notification-area host of the test's own on the private session bus: the watcher the launcher's
// item registers with, answering on a thread of its own while the test waits on the launcher.
class TestHost {
 public:
  // The thread is started in the body, not the initializer list, because it uses the mutex, the
  // condition variable and the flags, which are declared after it. The constructor returns only
  // once the name is owned, so a launcher started afterwards can find the watcher.
  TestHost() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
    thread_ = std::thread([this] { serve(); });
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(30), [&] { return owned_ || failed_; });
    if (!owned_) {
      // Released before stop, because the serving thread may need this mutex to finish. Stop is
      // called by hand since no destructor runs when a constructor throws, and destroying a thread
      // that is still joinable would terminate the program.
      lock.unlock();
      stop();
      throw std::runtime_error("the test's host could not own " + std::string(watcher));
    }
  }
  ~TestHost() { stop(); }
  TestHost(const TestHost&) = delete;
  TestHost& operator=(const TestHost&) = delete;

  // The bus name of the first item that registered, once one has.
  std::string wait_for_item() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(60), [&] { return !items_.empty(); });
    if (items_.empty()) throw std::runtime_error("no item registered with the host");
    // Items are only ever appended, so later registrations do not change this answer. It is copied
    // while the lock is held.
    return items_.front();
  }

  static constexpr const char* watcher = "org.kde.StatusNotifierWatcher";

 private:
  void serve() {
    // GDBus delivers calls and name callbacks to the context that is the thread default at
    // registration. Pushed first, this one gets them on this thread; otherwise they would go to
    // the global context, which nothing here runs.
    g_main_context_push_thread_default(context_);
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.kde.StatusNotifierWatcher'>"
        "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
        "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
        "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
        "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
        "<property name='ProtocolVersion' type='i' access='read'/>"
        "</interface></node>",
        nullptr);
    static const GDBusInterfaceVTable vtable{&TestHost::on_call, &TestHost::on_property, nullptr, {}};
    // The object is exported before the name is requested, so whoever sees the name appear finds
    // the watcher behind it. Zero marks a failure and makes the next step be passed over.
    const unsigned object =
        bus ? g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", node->interfaces[0], &vtable,
                                                this, nullptr, nullptr)
            : 0;
    // The registration holds its own reference to the interface description, so the parsed node
    // can go now.
    g_dbus_node_info_unref(node);
    // With DO_NOT_QUEUE, a name that somebody else holds leads to the lost callback at once, and
    // the constructor fails quickly instead of waiting in line.
    const unsigned name =
        object ? g_bus_own_name_on_connection(
                     bus, watcher, G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                     [](GDBusConnection*, const char*, gpointer self) {
                       static_cast<TestHost*>(self)->set([](TestHost& host) { host.owned_ = true; });
                     },
                     [](GDBusConnection*, const char*, gpointer self) {
                       static_cast<TestHost*>(self)->set([](TestHost& host) { host.failed_ = true; });
                     },
                     this, nullptr)
               : 0;
    // No callback will come in this case, so the failure is recorded by hand; the constructor
    // would otherwise sit out its 30 seconds.
    if (!name) set([](TestHost& host) { host.failed_ = true; });
    g_main_loop_run(loop_);
    // Undone in reverse order on the thread that set them up, and only for the steps that
    // succeeded.
    if (name) g_bus_unown_name(name);
    if (object) g_dbus_connection_unregister_object(bus, object);
    if (bus) g_object_unref(bus);
    g_main_context_pop_thread_default(context_);
  }

  // Does nothing once the thread has been joined. The loop and the context are released after the
  // join because serve uses both until it returns.
  void stop() {
    if (!thread_.joinable()) return;
    g_main_loop_quit(loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  // The serving thread changes the shared fields through this: the change happens under the mutex
  // and then wakes the waiters, whose conditions read the same fields.
  template <typename Change>
  void set(Change change) {
    std::lock_guard lock(mutex_);
    change(*this);
    changed_.notify_all();
  }

  static void on_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    if (std::string_view(method) == "RegisterStatusNotifierItem") {
      const char* service = nullptr;
      // The & borrows the string from the parameters, so it is not freed here; storing it in the
      // list makes the copy that outlives the call.
      g_variant_get(parameters, "(&s)", &service);
      static_cast<TestHost*>(self)->set([&](TestHost& host) { host.items_.push_back(service); });
    }
    // A null value is an empty reply. A host registration gets one too and is otherwise ignored,
    // as the host's presence is reported as a constant.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static GVariant* on_property(GDBusConnection*, const char*, const char*, const char*, const char* name,
                               GError**, gpointer self) {
    const std::string_view property(name);
    if (property == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
    if (property == "ProtocolVersion") return g_variant_new_int32(0);
    // The answers above are constants and need no lock; the item list is also read by the test
    // thread.
    auto* host = static_cast<TestHost*>(self);
    std::lock_guard lock(host->mutex_);
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    for (const auto& item : host->items_) g_variant_builder_add(&items, "s", item.c_str());
    return g_variant_builder_end(&items);
  }

  GMainContext* context_;
  GMainLoop* loop_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // These flags and the item list are guarded by mutex_.
  bool owned_ = false;
  bool failed_ = false;
  std::vector<std::string> items_;
};

// One call on the session bus, answered within a few seconds; throws with the bus's error.
GVariant* call(const std::string& service, const char* path, const char* interface, const char* method,
               GVariant* parameters, const char* reply_type = nullptr) {
  // This is the process's shared session connection, so releasing it below only drops one
  // reference.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  GError* error = nullptr;
  // The call takes over a floating parameters value, so callers build it in place and do not
  // release it. A null reply type accepts any reply. The returned value belongs to the caller.
  GVariant* reply = g_dbus_connection_call_sync(bus, service.c_str(), path, interface, method, parameters,
                                                reply_type ? G_VARIANT_TYPE(reply_type) : nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  g_object_unref(bus);
  if (!reply) {
    std::string text = error ? error->message : "no reply";
    g_clear_error(&error);
    throw std::runtime_error(std::string(method) + ": " + text);
  }
  return reply;
}

// Gives any dictionary value as text. Strings and object paths come out as they are, other types
// in GVariant's printed form, so a boolean reads "false" and a tuple keeps its brackets. A missing
// key becomes "<missing>", which makes a comparison fail with a readable value.
std::string string_in(GVariant* dictionary, const char* key) {
  GVariant* value = g_variant_lookup_value(dictionary, key, nullptr);
  if (!value) return "<missing>";
  std::string text;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ||
      g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)) {
    text = g_variant_get_string(value, nullptr);
  } else {
    gchar* printed = g_variant_print(value, FALSE);
    text = printed;
    g_free(printed);
  }
  g_variant_unref(value);
  return text;
}

// The enabled flag stays text so that a property the menu leaves out can be told from an explicit
// false.
struct MenuEntry {
  gint32 id;
  std::string type;
  std::string label;
  std::string enabled;
};

// The menu the item exports, as a host reads it: each top-level entry's id, type, label and enabled flag.
std::vector<MenuEntry> exported_menu(const std::string& service, const std::string& path) {
  // Asks for the root entry (0), at full depth (-1), with all properties (an empty list). The
  // reply is a revision and a layout, and the layout holds an id, properties and children, hence
  // the indexes 1 and 2.
  GVariant* reply = call(service, path.c_str(), "com.canonical.dbusmenu", "GetLayout",
                         g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), "(u(ia{sv}av))");
  GVariant* layout = g_variant_get_child_value(reply, 1);
  GVariant* children = g_variant_get_child_value(layout, 2);
  std::vector<MenuEntry> entries;
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    // Each child is wrapped in a variant and has to be unwrapped. Every getter here returns a new
    // reference, which is released at the end of the round; the entry holds copies.
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    GVariant* properties = g_variant_get_child_value(child, 1);
    MenuEntry entry;
    g_variant_get_child(child, 0, "i", &entry.id);
    entry.type = string_in(properties, "type");
    entry.label = string_in(properties, "label");
    entry.enabled = string_in(properties, "enabled");
    entries.push_back(entry);
    g_variant_unref(properties);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(layout);
  g_variant_unref(reply);
  return entries;
}

// Sends the event a host sends when the user picks an entry. The effect on the window or the
// process may come after the reply, so tests poll for it.
void click_exported(const std::string& service, const std::string& path, gint32 id) {
  g_variant_unref(call(service, path.c_str(), "com.canonical.dbusmenu", "Event",
                       g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u)));
}

void item_call(const std::string& service, const char* method) {
  // Activate and ContextMenu both take a screen position; 40, 30 is just a point on the screen.
  g_variant_unref(call(service, "/StatusNotifierItem", "org.kde.StatusNotifierItem", method,
                       g_variant_new("(ii)", 40, 30)));
}

// Asks the bus itself, so it still gets an answer after the name's owner has gone.
bool has_owner(const std::string& name) {
  GVariant* reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "NameHasOwner", g_variant_new("(s)", name.c_str()), "(b)");
  // Has to be a gboolean, which is as wide as an int: a bool would be too small for what
  // g_variant_get writes.
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

// The launcher's tray under a host that tells the buttons apart: run by ctest through
// with_session_bus.sh and with_xvfb.sh; on its own it skips.
class TrayHostTest : public GtkWindowTest {
 protected:
  void SetUp() override {
    if (!std::getenv("VEXO_TEST_SESSION_BUS") || !std::getenv("VEXO_TEST_DISPLAY"))
      GTEST_SKIP() << "needs a private session bus and a display: ctest runs this through "
                      "tests/shell/with_session_bus.sh and with_xvfb.sh";
    // The order matters: the host must own its name before the launcher starts, and the bus
    // address must be in extra_env_ before the base SetUp builds the environment and launches.
    // Both processes then talk on the same bus.
    host_.emplace();
    extra_env_.push_back(
        shell::EnvChange::set("DBUS_SESSION_BUS_ADDRESS", std::getenv("DBUS_SESSION_BUS_ADDRESS")));
    GtkWindowTest::SetUp();
  }

  std::optional<TestHost> host_;
};

TEST_F(TrayHostTest, ALeftClickShowsTheWindowTheMenuOpensOnTheOtherButtonAndQuitEndsTheLauncher) {
  // The name the item registered under is the address for every later call to it.
  const std::string item = host_->wait_for_item();

  GVariant* reply = call(item, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "GetAll",
                         g_variant_new("(s)", "org.kde.StatusNotifierItem"), "(a{sv})");
  GVariant* properties = g_variant_get_child_value(reply, 0);
  EXPECT_EQ(string_in(properties, "Id"), "launcher");
  EXPECT_EQ(string_in(properties, "Title"), "Vexo Games");
  EXPECT_EQ(string_in(properties, "Status"), "Active");
  EXPECT_EQ(string_in(properties, "ItemIsMenu"), "false") << "a host would open the menu on a left click";
  // Not a string, so this is the printed tuple: icon name, icon pixmaps, title and text.
  EXPECT_EQ(string_in(properties, "ToolTip"), "('', [], 'Vexo Games', '')");
  const std::string menu_path = string_in(properties, "Menu");
  // The lookup also gives null when the property has another type, so the assertion below covers
  // both cases.
  GVariant* pixmaps = g_variant_lookup_value(properties, "IconPixmap", G_VARIANT_TYPE("a(iiay)"));
  ASSERT_NE(pixmaps, nullptr);
  ASSERT_EQ(g_variant_n_children(pixmaps), 1u);
  gint32 width = 0;
  gint32 height = 0;
  GVariant* pixels = nullptr;
  g_variant_get_child(pixmaps, 0, "(ii@ay)", &width, &height, &pixels);
  EXPECT_EQ(width, 32);
  EXPECT_EQ(height, 32);
  // 32 * 32 pixels at 4 bytes each make 4096.
  EXPECT_EQ(g_variant_n_children(pixels), 4096u);
  g_variant_unref(pixels);
  g_variant_unref(pixmaps);
  g_variant_unref(properties);
  g_variant_unref(reply);

  const auto menu = exported_menu(item, menu_path);
  // Fatal on a mismatch, because the entries are used by index from here on.
  ASSERT_EQ(menu.size(), 3u);
  EXPECT_EQ(menu[0].label, "Open Vexo Games");
  // A menu may leave this property out, which reads as "<missing>", so only an explicit false
  // fails.
  EXPECT_NE(menu[0].enabled, "false");
  EXPECT_EQ(menu[1].type, "separator");
  EXPECT_EQ(menu[2].label, "Quit");

  // A left click shows the hidden window.
  EXPECT_EQ(invoke("hide_window"), (nlohmann::json{{"ok", nullptr}}));
  // Fatal, because with a window that never hid the next check would pass without Activate doing
  // anything.
  ASSERT_TRUE(settles_visible(false));
  item_call(item, "Activate");
  EXPECT_TRUE(settles_visible(true));

  // The other button opens the menu and leaves the window hidden; its first item shows the window.
  EXPECT_EQ(invoke("hide_window"), (nlohmann::json{{"ok", nullptr}}));
  ASSERT_TRUE(settles_visible(false));
  const std::string display = std::getenv("VEXO_TEST_DISPLAY");
  // Taken with the menu closed; the loops below compare against it to see the menu open and later
  // close.
  const int before = shell::test_support::shown_popups(display);
  item_call(item, "ContextMenu");
  bool opened = false;
  for (int i = 0; i < 200 && !opened; ++i) {
    opened = shell::test_support::shown_popups(display) > before;
    if (!opened) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  EXPECT_TRUE(opened) << "ContextMenu opened no menu";
  EXPECT_EQ(invoke("plugin:window|is_visible"), (nlohmann::json{{"ok", false}}));
  click_exported(item, menu_path, menu[0].id);
  EXPECT_TRUE(settles_visible(true));
  bool closed = false;
  for (int i = 0; i < 200 && !closed; ++i) {
    closed = shell::test_support::shown_popups(display) == before;
    if (!closed) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  EXPECT_TRUE(closed) << "the menu stayed open after its item was chosen on the host's menu";

  // Quit ends the launcher the orderly way: its item leaves the bus and its lockfile goes.
  const auto lockfile = home_.temp() / "vexo-launcher/launcher.json";
  // Without this, a lockfile that was never there would pass for one that Quit removed.
  ASSERT_TRUE(std::filesystem::exists(lockfile));
  click_exported(item, menu_path, menu[2].id);
  bool ended = false;
  for (int i = 0; i < 400 && !ended; ++i) {
    // Both must hold in the same look. A failed look is repeated for at least 10 seconds, as the
    // launcher shuts down on its own time after the click was answered.
    ended = !has_owner(item) && !std::filesystem::exists(lockfile);
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  EXPECT_TRUE(ended) << "the launcher still runs after Quit";
}

}  // namespace
}  // namespace vexo
