// The two choices a player makes per title: the release channel it follows and whether it updates on
// its own. Each is stored in the shared configuration, written to config.json at once, and shown
// through a library refresh.
#pragma once

#include "library/library.hpp"

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <memory>
#include <string>

namespace vexo::library {

// Stores `channel` (any text) as the title's channel, writes the whole configuration to
// `config_path` under the configuration's write lock, then refreshes the library. Fails with the
// save's bare reason (the value stays in memory, no refresh) or with the refresh's error.
boost::asio::awaitable<void> set_channel(std::shared_ptr<Library> library, std::filesystem::path config_path,
                                         std::string id, std::string channel);

// The same for the title's automatic-update switch; true is stored as an entry of its own.
boost::asio::awaitable<void> set_auto_update(std::shared_ptr<Library> library,
                                             std::filesystem::path config_path, std::string id, bool on);

}  // namespace vexo::library
