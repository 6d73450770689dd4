// The library refresh: the catalogue, each title's install record, channel, channel pointer and
// release manifest, made into the title table the page sees; then the automatic updates that are due.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vexo::library {

struct Library;

// The configured channel of the title, or "stable" when none is configured (an empty entry stays empty).
std::string configured_channel(const std::map<std::string, std::string>& channels, const std::string& id);

// The title's automatic-update switch, or none (which every caller takes as on).
std::optional<bool> title_auto_update(const std::map<std::string, bool>& game_auto_update,
                                      const std::string& id);

// None for a blank picture text, else its content URL (the text untrimmed). Never fails.
boost::asio::awaitable<std::optional<std::string>> resolve_asset_url(Library& library, std::string text);

// Rebuilds the title table from the catalogue, publishes "library", and starts the install job of each
// title with an update waiting and its automatic updates on, unless a job runs for it or its game
// runs ("not updating automatically: the game is running"). Fails only when the catalogue
// cannot be read: the titles already known then carry "The catalog could not be reached." (or, with
// none known, the titles installed under the install root are listed with it), "library" is published
// unless the install root cannot be listed, and the catalogue's error is thrown. Everything that goes
// wrong for one title is written into its view instead.
boost::asio::awaitable<void> rebuild_library(std::shared_ptr<Library> library);

}  // namespace vexo::library
