// Launching real processes in-process: the library rig with a local API record, a social holder, a
// runner, and the stand-in game (tests/library/fake_game.cpp) installed as a title's program. The
// game writes report.json into its working folder; a FIFO named "control" there lets a test tell it
// to exit.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "library/game_watch.hpp"
#include "library/launch.hpp"
#include "localapi/state.hpp"
#include "social/social.hpp"
#include "support/fs.hpp"
#include "tests/library/library_rig.hpp"

namespace vexo::testkit {

inline const std::string game_secret = "5ec7e75ec7e75ec7e75ec7e75ec7e75ec7e75ec7e75ec7e75ec7e75ec7e75ec7";
inline constexpr std::uint16_t game_port = 47123;

class GameRig : public LibraryRig {
 public:
  GameRig() {
    local_api = std::make_shared<localapi::LocalApi>(
        localapi::LocalApi{.port = game_port,
                           .secret = game_secret,
                           .lockfile = {},
                           .links = std::make_shared<localapi::LinkCounter>(2)});
    social = std::make_shared<social::Social>(*handle, platform_client, config, account);
    runner = std::make_shared<library::Runner>(*handle, social);
    parts = library::LaunchParts{account, library, local_api, runner, [this] { ++hides; }};
    sign_in("st-1");
  }

  // Stops every game still running, so no test leaves one behind.
  ~GameRig() {
    for (const auto& id : running_ids()) {
      try {
        run(library::stop_game(*runner, id));
      } catch (...) {
        // Its watcher is removing it already.
      }
    }
    try {
      content_rig.pump_until([&] { return running_ids().empty(); });
    } catch (...) {
      ADD_FAILURE() << "a game did not end";
    }
  }

  // The stand-in game as the title's program at `executable` (as the manifest writes it), with the
  // release's own arguments and a view of the title in `status`.
  void install_game(const std::string& id, std::vector<std::string> args = {},
                    std::string executable = "bin/game",
                    library::TitleStatus status = library::TitleStatus::Ready) {
    auto manifest = release("1.0.0");
    manifest.executable = executable;
    manifest.args = std::move(args);
    std::replace(executable.begin(), executable.end(), '\\', '/');
    if (!executable.empty()) {
      const auto program = install_dir(id) / executable;
      std::filesystem::create_directories(program.parent_path());
      std::filesystem::copy_file(VEXO_FAKE_GAME_EXE, program,
                                 std::filesystem::copy_options::overwrite_existing);
    }
    install(id, manifest);
    put_view(id, status);
  }

  void put_view(const std::string& id, library::TitleStatus status) {
    library::TitleView view;
    view.id = id;
    view.name = id;
    view.channel = "stable";
    view.status = status;
    view.install_dir = install_dir(id).string();
    run(library->change_titles([&](library::TitleTable& titles) { titles[id] = view; }));
  }

  // The game's working folder: the folder of its program.
  std::filesystem::path game_dir(const std::string& id) const { return install_dir(id) / "bin"; }

  // Makes the game wait for "exit N" on its control FIFO instead of waiting to be killed.
  void add_control(const std::string& id) {
    std::filesystem::create_directories(game_dir(id));
    ASSERT_EQ(::mkfifo((game_dir(id) / "control").c_str(), 0600), 0);
  }
  // Blocks until the game has opened its control FIFO, then writes the line.
  void tell(const std::string& id, const std::string& line) {
    const int fd = ::open((game_dir(id) / "control").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::string text = line + "\n";
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
  }

  // What the game reported about its start, once it has.
  nlohmann::json report(const std::string& id) {
    const auto path = game_dir(id) / "report.json";
    content_rig.pump_until([&] { return std::filesystem::exists(path); });
    return nlohmann::json::parse(fs::read_file(path));
  }

  std::uint32_t play(const std::string& id, std::optional<std::string> join = std::nullopt) {
    return run(library::launch_game(parts, id, std::move(join)));
  }

  std::vector<nlohmann::json> game_events() const {
    std::vector<nlohmann::json> out;
    for (const auto& payload : handle->payloads("game")) out.push_back(nlohmann::json::parse(payload));
    return out;
  }
  std::size_t ends_of(const std::string& id) const {
    std::size_t n = 0;
    for (const auto& e : game_events()) n += e["title"] == id && e["running"] == false;
    return n;
  }
  // Runs the loop until the title's watcher has sent its end event.
  void wait_for_end(const std::string& id, std::size_t count = 1) {
    content_rig.pump_until([&] { return ends_of(id) >= count; });
  }

  std::vector<std::string> running_ids() {
    std::vector<std::string> ids;
    auto games = runner->games.try_lock();
    if (!games) return ids;
    for (const auto& [id, game] : **games) ids.push_back(id);
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  std::optional<std::string> playing_title() { return **social->playing_title.try_read(); }

  std::shared_ptr<localapi::LocalApi> local_api;
  std::shared_ptr<social::Social> social;
  std::shared_ptr<library::Runner> runner;
  library::LaunchParts parts;
  std::atomic<int> hides{0};
};

}  // namespace vexo::testkit
