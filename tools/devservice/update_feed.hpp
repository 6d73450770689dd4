// The launcher's update feed, served only when the service is started with --update-feed: one release
// newer than this build, whose installer is a small script that records that it ran and installs
// nothing, signed in minisign's form with a key made at start and never written anywhere.
#pragma once

#include <filesystem>
#include <string>

#include "support/http/router.hpp"
#include "tools/devservice/dev_state.hpp"

namespace vexo::devservice {

struct UpdateFeed {
  std::string version;           // offered: this build's version with its patch number one up
  std::string public_key;        // the minisign public-key file, in base64, as the updater's settings take it
  std::string installer;         // the script's bytes
  std::string signature;         // its minisign signature file, in base64, as the feed carries it
  std::filesystem::path record;  // the file the installer appends a line to each time it runs
  std::string pub_date;
};

inline constexpr std::string_view update_feed_path = "/launcher-updates/latest.json";

// A new key, the installer (appending to `record` when it runs) and its signature.
UpdateFeed make_update_feed(const std::filesystem::path& record);

// The feed document and the installer, both on the service's own address.
void add_update_routes(http::Router& router, const std::shared_ptr<DevState>& state, const UpdateFeed& feed);

// The feed's address on this service.
std::string update_feed_url(const DevState& state);

}  // namespace vexo::devservice
