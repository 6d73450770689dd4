/*
 * Builds the title table in one pass: read the catalogue, copy the configuration, build a view per
 * title, publish the table, send the event, then start the updates that are due. A failed
 * catalogue read takes another path, which keeps or scans for local titles and ends by throwing.
 * Failures in reading one title's channel or manifest are stored in its view, so the pass goes on.
 * Configuration is copied and the new table is filled locally, so slow network and disk work runs
 * without holding the shared table.
 */
#include "library/refresh.hpp"

#include "config/config.hpp"
#include "config/title_folder.hpp"
#include "content/channel_pointer.hpp"
#include "content/content_sources.hpp"
#include "content/manifest.hpp"
#include "library/catalog.hpp"
#include "library/install_job.hpp"
#include "library/install_record.hpp"
#include "library/library.hpp"
#include "library/library_event.hpp"
#include "library/runner.hpp"
#include "support/async/blocking.hpp"
#include "support/error.hpp"
#include "support/fs.hpp"
#include "support/log.hpp"
#include "support/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <utility>
#include <vector>

namespace vexo::library {

namespace {

constexpr const char* catalog_unreachable = "The catalog could not be reached.";

// The read guard ends with this coroutine, so callers can await network or disk work on their copy
// without blocking a configuration writer.
boost::asio::awaitable<config::Config> copy_config(Library& library) {
  auto guard = co_await library.config->read();
  co_return config::Config(*guard);
}

// The view of a folder under the install root that holds a record, while the catalogue is away.
TitleView offline_view(const config::Config& config, std::string id, const std::filesystem::path& dir,
                       const Installed& record, const std::string& detail) {
  TitleView view;
  view.id = id;
  view.name = id;
  view.channel = configured_channel(config.channels, id);
  // With no catalogue to say what is offered, the configured channel is the only choice listed.
  view.channels = {view.channel};
  view.auto_update = title_auto_update(config.game_auto_update, id).value_or(true);
  view.status = TitleStatus::Ready;
  view.installed_version = record.version;
  view.install_dir = dir.string();
  view.installed_size = record.manifest.total_size;
  view.playable = !record.manifest.executable.empty();
  view.error = catalog_unreachable;
  view.error_detail = detail;
  return view;
}

// The titles installed under the root, as the offline list shows them; nothing when the root cannot
// be listed. Blocks.
std::optional<TitleTable> scan_install_root(const config::Config& config, const std::string& detail) {
  const std::filesystem::path root(config.install_root);
  std::vector<std::string> names;
  try {
    names = fs::folder_names(root, [&root](const Error& e) {
      log::debug(log::target::library, "an entry of the install root could not be read; skipped",
                 {{"path", root.string()}, {"err", e.text()}});
    });
  } catch (const std::exception&) {
    // No value means the root could not be listed. A readable root without installed titles gives
    // an empty table instead, which keep_offline still publishes.
    return std::nullopt;
  }
  TitleTable found;
  for (const std::string& name : names) {
    std::string id = text::utf8_lossy(name);
    if (!config::is_title_folder_name(id)) continue;
    // The path uses the raw folder name, since the lossy conversion may have changed bytes in the
    // id and would then point at another folder.
    const auto dir = root / name;
    auto record = read_install_record(dir);
    if (!record) continue;
    found[id] = offline_view(config, id, dir, *record, detail);
  }
  return found;
}

void mark_unreachable(TitleTable& titles, const std::string& detail) {
  for (auto& [id, view] : titles) {
    view.error = catalog_unreachable;
    view.error_detail = detail;
    // What was latest can no longer be confirmed. The status and the installed version stay as
    // they were.
    view.latest_version.reset();
  }
}

// The catalogue is away: keep what the page has, marked, or, with nothing yet, list what is installed.
// Throws `failure`.
boost::asio::awaitable<void> keep_offline(Library& library, Error failure) {
  log::warn(log::target::library, "the catalog could not be read", {{"err", failure.text()}});
  // Taken before the error is moved into the throw below.
  const std::string detail = failure.message();
  const config::Config config = co_await copy_config(library);
  const auto none_known = [](const TitleTable& titles) { return titles.empty(); };
  const bool empty = co_await library.read_titles(none_known);
  // The root is listed with no lock held; the list goes in whole under the write lock, so nobody
  // reads a half-filled one.
  std::optional<TitleTable> installed;
  if (empty) {
    // Listing folders and reading records blocks, so it runs off the coroutine. The captured
    // references stay valid because this frame is suspended until the scan ends.
    installed = co_await async::blocking([&config, &detail] { return scan_install_root(config, detail); });
  }
  // Looks at the table again under the write lock, since another refresh may have filled it during
  // the scan; its titles are then marked, not overwritten by the scanned list.
  const auto keep = [&detail, &installed](TitleTable& titles) {
    if (!titles.empty()) {
      mark_unreachable(titles, detail);
    } else if (!installed) {
      // Nothing is known and nothing could be listed, so the table is untouched and no event is
      // sent.
      return false;
    } else {
      titles = std::move(*installed);
    }
    return true;
  };
  if (!co_await library.change_titles(keep)) throw std::move(failure);
  // The page gets the marked list before the caller sees the error.
  co_await emit_library(library);
  throw std::move(failure);
}

// For a title without a job: the channel's release, its sizes, what failed, and the status.
boost::asio::awaitable<void> read_release(Library& library, TitleView& view,
                                          const std::optional<Installed>& record) {
  // Stays empty when the pointer cannot be read; the manifest is then skipped and an installed
  // title ends up Ready.
  std::optional<content::ChannelPointer> pointer;
  try {
    pointer =
        co_await content::fetch_channel_pointer(*library.content, *library.platform, view.id, view.channel);
  } catch (const std::exception& e) {
    Error failure = Error::from(e);
    // A missing pointer means an unreleased channel, which gets its own message; other errors
    // count as a failed read.
    view.error = failure.is(ErrorKind::Missing)
                     ? fmt::format("Nothing has been released on {} yet.", view.channel)
                     : fmt::format("The {} channel could not be read.", view.channel);
    view.error_detail = failure.text();
  }
  if (pointer) {
    // Set before the manifest is fetched, so an unreadable manifest still leaves the update
    // visible, with the error beside it.
    view.latest_version = pointer->version;
    try {
      content::Manifest manifest = co_await content::fetch_manifest(*library.content, *pointer);
      view.installed_size = manifest.total_size;
      view.download_size = manifest.download_size;
    } catch (const std::exception& e) {
      view.error = fmt::format("The {} release of {} could not be read.", view.channel, view.name);
      view.error_detail = Error::from(e).text();
    }
  }
  if (!view.installed_version) {
    // Versions are compared for equality, not order: with 1.2 installed, a channel at 1.3 and one
    // rolled back to 1.1 both give UpdateAvailable.
    view.status = TitleStatus::NotInstalled;
  } else if (!view.latest_version || *view.latest_version == *view.installed_version) {
    view.status = TitleStatus::Ready;
  } else {
    view.status = TitleStatus::UpdateAvailable;
  }
  // The manifest may have replaced the recorded size, so the larger one is shown: 5 GB on disk
  // against a 4 GB release stays 5 GB.
  if (record) view.installed_size = std::max(view.installed_size, record->manifest.total_size);
}

// The view of one catalogue entry whose id can name a folder.
boost::asio::awaitable<TitleView> build_view(Library& library, const config::Config& config,
                                             const Title& title) {
  const auto install_dir = config::title_folder(config.install_root, title.id);
  const auto record = co_await async::blocking([&install_dir] { return read_install_record(install_dir); });

  std::vector<std::string> offered = title.channels;
  const std::string configured = configured_channel(config.channels, title.id);
  // A title that lists no channels is taken to offer the configured one, which also guarantees
  // that front() below has an element.
  if (offered.empty()) offered.push_back(configured);

  TitleView view;
  view.id = title.id;
  view.name = title.name.empty() ? title.id : title.name;
  view.publisher = title.publisher;
  view.blurb = title.blurb;
  if (std::find(offered.begin(), offered.end(), configured) != offered.end()) {
    view.channel = configured;
  } else {
    // With "beta" configured and only "stable" offered, the view follows "stable". The
    // configuration itself is not changed.
    view.channel = offered.front();
    log::info(log::target::library,
              "this account is not offered the configured channel; following the first one it is offered",
              {{"title", title.id}, {"configured", configured}, {"fallback", view.channel}});
  }
  view.channels = std::move(offered);
  view.icon = co_await resolve_asset_url(library, title.icon);
  view.cover = co_await resolve_asset_url(library, title.cover);
  view.background = co_await resolve_asset_url(library, title.background);
  view.auto_update = title_auto_update(config.game_auto_update, title.id).value_or(true);
  if (record) {
    // These come from disk and hold even if the release cannot be read later.
    view.installed_version = record->version;
    view.installed_size = record->manifest.total_size;
    view.playable = !record->manifest.executable.empty();
  }
  view.install_dir = install_dir.string();

  // While a job runs the release is not looked up, so the view has no latest version or download
  // size.
  if (co_await is_installing(library, title.id)) {
    view.status = TitleStatus::Working;
  } else {
    co_await read_release(library, view, record);
  }
  co_return view;
}

// Every title with an update waiting and its automatic updates on gets its install job, unless a job
// runs for it already or its game runs.
boost::asio::awaitable<void> start_automatic_updates(const std::shared_ptr<Library>& library) {
  // A fresh copy, so a switch turned off while the table was being built is respected here.
  const config::Config config = co_await copy_config(*library);
  // Only collects ids; the checks below await other state and therefore run after the table has
  // been read.
  const auto updates_due = [&config](const TitleTable& titles) {
    std::vector<std::string> due;
    for (const auto& [id, view] : titles) {
      if (view.status == TitleStatus::UpdateAvailable &&
          title_auto_update(config.game_auto_update, id).value_or(true))
        due.push_back(id);
    }
    return due;
  };
  const std::vector<std::string> due = co_await library->read_titles(updates_due);
  for (const std::string& id : due) {
    // Asked again because a job may have started since the view's status was set.
    if (co_await is_installing(*library, id)) continue;
    const std::shared_ptr<Runner> runner = co_await linked_runner(*library);
    bool running = false;
    // Without a linked runner the game counts as not running.
    if (runner) {
      running = co_await is_running(*runner, id);
    }
    if (running) {
      log::info(log::target::library, "not updating automatically: the game is running", {{"title", id}});
      continue;
    }
    log::info(log::target::library, "updating automatically", {{"title", id}});
    start_install(library, id);
  }
}

}  // namespace

std::string configured_channel(const std::map<std::string, std::string>& channels, const std::string& id) {
  auto at = channels.find(id);
  return at == channels.end() ? std::string("stable") : at->second;
}

std::optional<bool> title_auto_update(const std::map<std::string, bool>& game_auto_update,
                                      const std::string& id) {
  auto at = game_auto_update.find(id);
  if (at == game_auto_update.end()) return std::nullopt;
  return at->second;
}

boost::asio::awaitable<std::optional<std::string>> resolve_asset_url(Library& library, std::string text) {
  // Blankness is only a test: text with surrounding spaces is passed on as it is.
  if (text::is_blank(text)) co_return std::nullopt;
  co_return co_await content::content_url(*library.content, std::move(text));
}

boost::asio::awaitable<void> rebuild_library(std::shared_ptr<Library> library) {
  // Taken before the first await, so refreshes rank by when they began. If refresh 2 publishes
  // while refresh 1 is still reading, refresh 1's table is refused, and it sends no event and
  // starts no updates.
  const std::uint64_t number = library->begin_refresh();
  std::optional<Catalog> catalog;
  std::optional<Error> failure;
  try {
    catalog = co_await read_catalog(*library->platform);
  } catch (const std::exception& e) {
    // The error is carried out of the handler because co_await is not allowed inside a catch
    // block.
    failure = Error::from(e);
  }
  if (failure) {
    // This call ends by throwing, so the code below runs only with a catalogue present.
    co_await keep_offline(*library, std::move(*failure));
  }

  const config::Config config = co_await copy_config(*library);
  TitleTable table;
  for (const Title& title : catalog->titles) {
    if (title.id.empty()) continue;
    if (!config::is_title_folder_name(title.id)) {
      log::warn(log::target::library, "left out a title whose id cannot name a folder",
                {{"title", text::debug_quoted(title.id)}});
      continue;
    }
    TitleView view = co_await build_view(*library, config, title);
    // If the catalogue repeats an id, the later entry replaces the earlier one.
    table.insert_or_assign(title.id, std::move(view));
  }
  // A refresh that began after this one has already published what it found, which is newer.
  if (!co_await library->put_refreshed_table(number, std::move(table))) co_return;
  co_await emit_library(*library);
  co_await start_automatic_updates(library);
}

}  // namespace vexo::library
