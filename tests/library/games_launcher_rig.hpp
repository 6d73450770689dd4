// The real launcher with one playable title: the stand-in game (tests/library/fake_game.cpp)
// installed as t1 from a packed release, served by a fake service that also signs the player in
// from a stored session.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>

#include "library/install_record.hpp"
#include "support/fs.hpp"
#include "tests/library/install_rig.hpp"
#include "tests/support/fake_service.hpp"
#include "tests/support/launcher_client.hpp"
#include "tests/support/release_pack.hpp"
#include "tests/support/temp_dir.hpp"

namespace vexo::testkit {

inline const nlohmann::json games_player = {{"id", "p1"}, {"gamename", "Nova"}, {"gametag", "0042"}};

struct GamesThroughTheLauncher : ::testing::Test {
  GamesThroughTheLauncher() {
    const auto source = sources / "v1";
    std::filesystem::create_directories(source / "bin");
    std::filesystem::copy_file(VEXO_FAKE_GAME_EXE, source / "bin/game");
    auto release = store.pack(source, program("bin/game"));
    store.serve(service, "/content");
    ReleaseStore::serve_pointer(service, release);
    service.on("GET", "/v1/catalog", vexo::testkit::Reply::json(200, catalog_body({&release})));
    std::filesystem::create_directories(games);
    std::filesystem::copy(source, games / "t1", std::filesystem::copy_options::recursive);
    library::write_install_record(games / "t1", release.manifest);

    store_session(home, service, games_player);
  }

  // Signed in, with t1 ready in the library.
  Launcher start() {
    auto launcher =
        Launcher::start(home, {shell::EnvChange::set("VEXO_SESSION_URL", service.base_url()),
                               shell::EnvChange::set("VEXO_CONTENT_BASE", service.url("/content")),
                               shell::EnvChange::set("VEXO_INSTALL_ROOT", games.string())});
    wait_until([&] { return launcher.call("snapshot").value["account"]["status"] == "signed_in"; });
    auto refreshed = launcher.call("refresh_library");
    EXPECT_TRUE(refreshed.ok) << refreshed.text;
    EXPECT_EQ(launcher.call("snapshot").value["titles"][0]["status"], "ready");
    return launcher;
  }

  // What the started game wrote about its start.
  nlohmann::json report() {
    const auto path = games / "t1/bin/report.json";
    wait_until([&] { return std::filesystem::exists(path); });
    return nlohmann::json::parse(fs::read_file(path));
  }

  vexo::testkit::FakeService service;
  ReleaseStore store;
  LauncherHome home;
  TempDir sources;
  std::filesystem::path games = home.root() / "games";
};

}  // namespace vexo::testkit
