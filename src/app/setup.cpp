#include "app/setup.hpp"

#include <chrono>
#include <exception>
#include <functional>
#include <utility>

#include "account/session.hpp"
#include "app/window_and_tray.hpp"
#include "config/config_file.hpp"
#include "config/session_url.hpp"
#include "content/content_sources.hpp"
#include "content/endpoints.hpp"
#include "library/refresh.hpp"
#include "localapi/start.hpp"
#include "platform/player_counts_poll.hpp"
#include "shell/known_folders.hpp"
#include "social/gateway_supervisor.hpp"
#include "support/async/task.hpp"
#include "support/error.hpp"
#include "support/http/client.hpp"
#include "support/log.hpp"

namespace vexo::app {

namespace {

using std::chrono::seconds;

std::filesystem::path app_data_folder(const App& app) {
  auto folder = shell::KnownFolders().roaming() / app.context().identifier;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) throw Error(ec.message());
  return folder;
}

std::shared_ptr<http::Client> build_client(const App& app, http::ClientOptions options, const char* context) {
  options.user_agent = "vexo-launcher/" + app.context().version;
  try {
    return std::make_shared<http::Client>(std::move(options));
  } catch (const std::exception& e) {
    throw Error::from(e).context(context);
  }
}

http::ClientOptions total_limit(seconds limit) {
  http::ClientOptions options;
  options.timeout = limit;
  return options;
}

http::ClientOptions connect_limit(seconds limit) {
  http::ClientOptions options;
  options.connect_timeout = limit;
  return options;
}

// The one library refresh of the start; the page asks for more once somebody is signed in.
boost::asio::awaitable<void> refresh_library_at_start(std::shared_ptr<library::Library> library) {
  try {
    co_await library::rebuild_library(std::move(library));
  } catch (const std::exception& e) {
    log::warn(log::target::root, "the library could not be refreshed", {{"err", Error::from(e).text()}});
  }
}

// The parts' background tasks, in the order they start. Each gets its own counted reference to its
// part; nothing waits for them or cancels them: they end when the App drops its runtime, before the
// clock goes.
void start_background_tasks(const App& app, const AppState& state) {
  const auto executor = app.runtime().executor();
  async::spawn(executor, account::restore_session(state.account), "restore_session");
  async::spawn(executor, account::renew_session_loop(state.account, app.clock()), "renew_session_loop");
  async::spawn(executor, refresh_library_at_start(state.library), "refresh_library_at_start");
  platform::spawn_poll_player_counts(executor, state.platform, app.clock_handle());
  async::spawn(executor, social::gateway_supervisor(state.social, app.clock()), "gateway_supervisor");
}

}  // namespace

void setup(const std::shared_ptr<App>& app) {
  shell::EventSink& events = app->events();

  auto data_folder = app_data_folder(*app);
  auto loaded = config::load_config(data_folder);
  auto shared_config = std::make_shared<async::RwLock<config::Config>>(std::move(loaded.config));
  auto secrets_folder = data_folder / "secrets";

  auto account_client = build_client(*app, total_limit(seconds(15)), "build the HTTP client");
  auto account = std::make_shared<account::Account>(events, account_client, secrets_folder,
                                                    config::session_service_url());

  auto content_client = build_client(*app, connect_limit(seconds(15)), "build the content client");
  auto endpoints = std::make_shared<content::ContentEndpoints>(
      config::session_service_url(), config::builtin_content_base(), content_client, app->clock());
  auto content =
      std::make_shared<content::Content>(content::Content{content_client, shared_config, endpoints});

  auto platform_client = build_client(*app, total_limit(seconds(10)), "build the platform client");
  auto platform =
      std::make_shared<platform::Platform>(events, platform_client, account, config::session_service_url());

  auto& runtime = app->runtime();
  auto library = std::make_shared<library::Library>(events, shared_config, content, platform, runtime,
                                                    app->clock_handle());

  auto friends_client = build_client(*app, total_limit(seconds(15)), "build the friends client");
  auto social = std::make_shared<social::Social>(events, friends_client, shared_config, account);

  auto runner = std::make_shared<library::Runner>(events, social);

  // Installers are large: a connect bound only, each request brings its own.
  auto update_client = build_client(*app, connect_limit(seconds(15)), "build the update client");

  async::block_on(runtime.executor(), library::attach_runner(*library, runner));

  auto local_api = localapi::block_on_start(runtime.executor(), events, account, social, app->clock());

  // From here on launcher.json exists: a failure must not leave it behind for games to find.
  try {
    auto state = std::make_unique<AppState>();
    state->config = shared_config;
    state->config_path = std::move(loaded.config_path);
    state->account = account;
    state->local_api = local_api;
    state->library = library;
    state->runner = runner;
    state->platform = platform;
    state->social = social;
    state->update_client = update_client;
    state->http_clients = {account_client, content_client, platform_client, friends_client, update_client};
    const AppState& handed_over = *state;
    app->set_state(std::move(state));

    start_background_tasks(*app, handed_over);

    build_tray(app);
  } catch (...) {
    localapi::remove_lockfile(*local_api);
    throw;
  }
}

void on_exit(const App& app) {
  if (const AppState* state = app.state()) localapi::remove_lockfile(*state->local_api);
}

}  // namespace vexo::app
