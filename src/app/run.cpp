#include "app/run.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "app/app.hpp"
#include "app/dispatch.hpp"
#include "app/setup.hpp"
#include "app/window_and_tray.hpp"
#include "shell/headless/headless_shell.hpp"
#include "shell/quit_signals.hpp"
#include "shell/single_instance.hpp"
#include "support/error.hpp"
#include "support/log.hpp"

namespace vexo::app {

namespace {

struct Options {
  bool headless = false;
  std::optional<std::string> bridge;
  bool dev = false;
  bool automation = false;
};

#ifdef VEXO_RELEASE_BUILD
constexpr bool release_build = true;
#else
constexpr bool release_build = false;
#endif

// The front end's development server (npm run dev in ui/).
constexpr const char* dev_server_url = "http://localhost:1420/";

Options parse_options(const std::vector<std::string>& args) {
  Options options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--headless") {
      options.headless = true;
    } else if (args[i] == "--bridge" && i + 1 < args.size()) {
      options.bridge = args[++i];
    } else if (args[i] == "--dev") {
      options.dev = true;
    } else if (args[i] == "--automation") {
      options.automation = true;
    }
  }
  return options;
}

[[noreturn]] void fail(int code, const std::string& message) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::exit(code);
}

// The application configuration is built on a thread with an 8 MiB stack, whatever the main
// thread's stack is.
AppContext build_context_on_large_stack() {
  struct Job {
    std::optional<AppContext> context;
    std::string error;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u << 20);
  pthread_t thread;
  auto body = [](void* arg) -> void* {
    auto* j = static_cast<Job*>(arg);
    try {
      j->context = build_app_context();
    } catch (const std::exception& e) {
      j->error = Error::from(e).text();
    }
    return nullptr;
  };
  int rc = pthread_create(&thread, &attr, body, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) fail(101, "unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  if (!job.context)
    fail(101, "the application configuration failed while it was being created: " + job.error);
  return std::move(*job.context);
}

std::filesystem::path own_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) throw Error(ec.message()).context("find the launcher's own executable");
  return path;
}

// A later launch or a quit signal can arrive, on a thread of its own, before the application exists;
// each reaches the main thread once it does.
class EarlyEvents {
 public:
  using Action = void (*)(const App&);

  void arrived(Action action) {
    std::lock_guard lock(mutex_);
    if (app_) {
      forward(app_, action);
    } else {
      waiting_.push_back(action);
    }
  }
  void attach(App* app) {
    std::lock_guard lock(mutex_);
    app_ = app;
    for (Action action : waiting_) forward(app_, action);
    waiting_.clear();
  }

 private:
  static void forward(App* app, Action action) {
    app->shell().post([app, action] { action(*app); });
  }
  std::mutex mutex_;
  App* app_ = nullptr;
  std::vector<Action> waiting_;
};

shell::PageConfig page_config(const AppContext& context, const Options& options) {
  shell::PageConfig page;
  page.content_security_policy = context.content_security_policy;
  page.dev_url = options.dev ? dev_server_url : "";
  page.inspector = !release_build;
  page.automation = options.automation;
  page.window_icon = context.default_window_icon;
  return page;
}

}  // namespace

void run(int argc, char** argv, const shell::WindowedShellFactory& windowed, const UpdaterOverride* updater) {
  log::install_from_environment();
  auto early = std::make_shared<EarlyEvents>();
  // Before anything else can start, so a logout or Ctrl-C from here on ends the launcher as its tray's
  // Quit does: through the exit path, which removes the lockfile.
  std::optional<shell::QuitSignals> quit_signals;
  try {
    quit_signals.emplace([early](int) { early->arrived(quit_app); });
  } catch (const std::exception& e) {
    fail(101, "the launcher could not be built: " + Error::from(e).text());
  }
  std::vector<std::string> args(argv + 1, argv + argc);
  Options options = parse_options(args);
  if (options.headless && !options.bridge) fail(2, "vexo-launcher: --headless needs --bridge PATH");
  if (release_build && (options.dev || options.automation))
    fail(2, "vexo-launcher: --dev and --automation are not available in a release build");

  AppContext context = build_context_on_large_stack();
  if (updater && updater->feed_url) context.updater.feed_url = updater->feed_url;
  if (updater && updater->public_key) context.updater.public_key = updater->public_key;

  std::optional<shell::SingleInstance> instance;
  std::shared_ptr<App> app;
  try {
    std::error_code ec;
    shell::Launch launch{args, std::filesystem::current_path(ec).string()};
    instance.emplace(shell::SingleInstance::acquire(
        context.identifier, shell::SingleInstance::default_dir(context.identifier), launch,
        [early](shell::Launch) { early->arrived(on_second_instance); }));
    if (instance->role() == shell::SingleInstance::Role::secondary) {
      instance.reset();
      std::fflush(stdout);
      std::exit(0);
    }
    std::shared_ptr<shell::Shell> shell;
    std::shared_ptr<shell::headless::HeadlessShell> headless;
    if (options.headless) {
      shell = headless = shell::headless::HeadlessShell::create(context.windows, *options.bridge);
    } else {
      shell = windowed(context.windows, page_config(context, options));
    }
    auto autostart = shell::Autostart::for_user(context.identifier, context.product_name, own_executable());
    app = std::make_shared<App>(shell, std::move(context), std::move(autostart));
    if (headless) headless->set_second_instance_handler([raw = app.get()] { on_second_instance(*raw); });
  } catch (const std::exception& e) {
    fail(101, "the launcher could not be built: " + Error::from(e).text());
  }
  early->attach(app.get());

  // The App owns the shell: the handlers, which the shell keeps, see the App through a plain pointer.
  App* raw = app.get();
  shell::Handlers handlers;
  handlers.invoke = [raw](shell::Invoke& call) { return invoke_handler(*raw, call); };
  handlers.setup = [raw] { setup(raw->shared_from_this()); };
  handlers.exit = [raw] { on_exit(*raw); };
  handlers.shut_down = [raw] { raw->shut_down(); };
  handlers.window_event = [raw](shell::Window& window, shell::WindowEvent& event) {
    on_window_event(*raw, window, event);
  };
  int code = app->shell().run(std::move(handlers));

  quit_signals.reset();
  instance.reset();
  app.reset();
  std::fflush(stdout);
  std::exit(code);
}

}  // namespace vexo::app
