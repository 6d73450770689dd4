#include <optional>
#include <utility>

#include "app/commands/commands.hpp"
#include "app/dispatch.hpp"
#include "app/update_info.hpp"
#include "localapi/discovery.hpp"
#include "localapi/handoff.hpp"
#include "localapi/start.hpp"
#include "shell/events.hpp"
#include "shell/restart.hpp"
#include "shell/updater.hpp"
#include "support/log.hpp"
#include "support/unix_time.hpp"

namespace vexo::app::commands {

namespace {

shell::Updater make_updater(const App& app, const AppState& state) {
  return shell::Updater::make(app.context().updater, state.update_client, app.context().version);
}

void emit_update(shell::EventSink& events, const std::string& payload) {
  events.emit(shell::events::update, payload);
}

// One "downloading" event for every piece, the sum counted from 0 for this download alone.
boost::asio::awaitable<std::string> download_with_progress(const shell::Updater& updater,
                                                           const shell::UpdateRecord& record,
                                                           shell::EventSink& events) {
  std::uint64_t done = 0;
  auto on_piece = [&events, done](std::uint64_t length, std::optional<std::uint64_t> total) mutable {
    done += length;
    emit_update(events, downloading_payload(done, total));
  };
  co_return co_await updater.download(record, std::move(on_piece));
}

// Puts back what an install that failed had taken away: games find this launcher again at once
// instead of after the lockfile keeper's next look, and no later launcher takes a stale port over.
void undo_handover(const localapi::LocalApi& api) {
  localapi::remove_handoff();
  try {
    localapi::write_lockfile(api.port, api.secret);
  } catch (const std::exception& e) {
    log::warn(log::target::localapi, "could not write the lockfile again", {{"err", Error::from(e).text()}});
  }
}

}  // namespace

Reply check_for_update(App& app, AppState& state) {
  auto updater = make_updater(app, state);
  std::optional<shell::UpdateRecord> found = co_await updater.check();
  std::string answer = found ? update_info_json(*found) : std::string(null_reply);
  {
    auto pending = co_await state.pending_update.lock();
    *pending = found;
  }
  {
    // An installer downloaded for another release (or for one no longer offered) would otherwise be
    // installed under this record's name.
    auto stored = co_await state.downloaded_update.lock();
    if (*stored && (!found || !shell::same_release((*stored)->record, *found))) stored->reset();
  }
  co_return answer;
}

Reply download_update(App& app, AppState& state) {
  std::optional<shell::UpdateRecord> stored_for;
  {
    auto stored = co_await state.downloaded_update.lock();
    if (*stored) stored_for = (*stored)->record;
  }
  std::optional<shell::UpdateRecord> record;
  {
    auto pending = co_await state.pending_update.lock();
    record = *pending;
  }
  if (!record) throw Error("there is no update to download; check again");
  if (stored_for && shell::same_release(*stored_for, *record)) {
    emit_update(app.events(), ready_payload());
    co_return null_reply;
  }
  auto updater = make_updater(app, state);
  std::string installer = co_await download_with_progress(updater, *record, app.events());
  {
    auto stored = co_await state.downloaded_update.lock();
    *stored = DownloadedUpdate{std::move(*record), std::move(installer)};
  }
  emit_update(app.events(), ready_payload());
  co_return null_reply;
}

Reply install_update(App& app, AppState& state) {
  std::optional<shell::UpdateRecord> record;
  {
    auto pending = co_await state.pending_update.lock();
    record = std::exchange(*pending, std::nullopt);
  }
  if (!record) throw Error("there is no update to install; check again");
  auto updater = make_updater(app, state);
  std::string installer;
  {
    auto stored = co_await state.downloaded_update.lock();
    auto taken = std::exchange(*stored, std::nullopt);
    if (taken && shell::same_release(taken->record, *record)) {
      installer = std::move(taken->installer);
    } else {
      // Downloaded with the slot held, so a download_update meanwhile waits and then finds nothing.
      installer = co_await download_with_progress(updater, *record, app.events());
    }
  }
  emit_update(app.events(), installing_payload());

  const auto& api = *state.local_api;
  localapi::write_handoff(api.port, api.secret, unix_seconds(app.clock().wall_now()));
  localapi::remove_lockfile(api);
  try {
    updater.install(*record, installer);
    shell::restart_process();
  } catch (...) {
    undo_handover(api);
    throw;
  }
  co_return null_reply;
}

}  // namespace vexo::app::commands
