#include "library/launch.hpp"

#include "account/account.hpp"
#include "library/game_watch.hpp"
#include "library/install_job.hpp"
#include "library/install_record.hpp"
#include "library/manifest_paths.hpp"
#include "localapi/state.hpp"
#include "shell/process.hpp"
#include "support/async/blocking.hpp"
#include "support/error.hpp"
#include "support/log.hpp"

#include <boost/asio/this_coro.hpp>

#include <fmt/format.h>
#include <exception>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

namespace vexo::library {

namespace {

namespace asio = boost::asio;

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

asio::awaitable<TitleView> title_in_library(Library& library, const std::string& title) {
  auto views = co_await library_snapshot(library);
  for (auto& view : views) {
    if (view.id == title) co_return std::move(view);
  }
  throw Error::format("{} is not in the library", title);
}

asio::awaitable<bool> hide_on_play(Library& library) {
  auto config = co_await library.config->read();
  co_return config->hide_on_play;
}

}  // namespace

std::vector<std::string> game_command_line(const std::string& title,
                                           const std::vector<std::string>& release_args, std::uint16_t port,
                                           const std::string& secret,
                                           const std::optional<std::string>& join) {
  for (const auto& arg : release_args) {
    if (has_nul(arg))
      throw Error::format("the installed release of {} has an argument with a NUL byte", title);
  }
  if (has_nul(secret)) throw Error("the local API's secret holds a NUL byte");
  if (join && has_nul(*join)) throw Error("the party's join target holds a NUL byte");

  std::vector<std::string> line = release_args;
  line.emplace_back("--");
  line.push_back(fmt::format("--launcher-port={}", port));
  line.push_back("--launcher-secret=" + secret);
  if (join) line.push_back("--join=" + *join);
  return line;
}

asio::awaitable<std::uint32_t> launch_game(const LaunchParts& parts, std::string title,
                                           std::optional<std::string> join) {
  if (!co_await account::current_account(*parts.account)) throw Error("sign in before starting a game");
  if (co_await is_installing(*parts.library, title)) throw Error::format("{} is still installing", title);
  const auto view = co_await title_in_library(*parts.library, title);
  if (view.status == TitleStatus::Broken) throw Error::format("{} did not verify; repair it first", title);

  const auto folder = co_await title_folder(*parts.library, title);
  const auto record = co_await async::blocking([&folder] { return read_install_record(folder); });
  if (!record) throw Error::format("{} is not installed", title);
  const auto& manifest = record->manifest;
  if (manifest.executable.empty())
    throw Error::format("the installed release of {} does not say what to run", title);
  const auto executable = check_manifest_path(folder, manifest.executable);
  const bool present = co_await async::blocking([&executable] {
    std::error_code missing;
    return std::filesystem::exists(std::filesystem::status(executable, missing));
  });
  if (!present) throw Error::format("{} is missing; verify the install", manifest.executable);

  const auto& api = *parts.local_api;
  const std::uint64_t linked = api.links->load();
  shell::SpawnOptions options{
      .program = executable,
      .args = game_command_line(title, manifest.args, api.port, api.secret, join),
      .env = {shell::EnvChange::unset("VEXO_SESSION_URL")},
      .working_dir = executable.has_parent_path() ? executable.parent_path() : std::filesystem::path("."),
  };

  auto& runner = *parts.runner;
  std::optional<shell::Process> process;
  std::optional<StopReceiver> stop;
  std::uint32_t pid = 0;
  {
    // One hold from the check to the insert: a second launch of the title waits here and then
    // finds the first one's entry.
    auto games = co_await runner.games.lock();
    if (games->contains(title)) throw Error::format("{} is already running", title);
    process.emplace(shell::Process::spawn(options));
    pid = static_cast<std::uint32_t>(process->pid());
    auto [sender, receiver] = async::OneShot<std::monostate>::make();
    stop.emplace(std::move(receiver));
    games->emplace(title, RunningGame{std::move(sender), pid});
  }

  emit_game(runner.events, title, true, pid, linked);
  co_await publish_playing(runner);
  // The secret stays off the log: a game's command line is the only place it goes.
  log::info(log::target::runner, "started the game", {{"title", title}, {"pid", pid}, {"port", api.port}});
  const auto executor = co_await asio::this_coro::executor;
  spawn_watch_game(executor, std::move(*process), std::move(*stop), title, parts.runner, api.links);

  if (co_await hide_on_play(*parts.library) && parts.hide_main_window) {
    try {
      parts.hide_main_window();
    } catch (const std::exception&) {
      // The game runs; a window that cannot be hidden does not fail its start.
    }
  }
  co_return pid;
}

}  // namespace vexo::library
