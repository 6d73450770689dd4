#include "localapi/link_writer.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "support/error.hpp"

namespace vexo::localapi {
namespace {

namespace asio = boost::asio;

asio::awaitable<void> write_game_link(std::shared_ptr<LinkSocket> socket, std::shared_ptr<LinkQueue> queue,
                                      async::CancelFlag stop_watch) {
  while (auto text = co_await queue->next()) {
    bool failed = false;
    socket->writing = true;
    try {
      co_await socket->ws().write_text(*text);
    } catch (const std::exception&) {
      failed = true;
    }
    socket->writing = false;
    queue->written(text->size());
    if (failed) break;
  }
  queue->end_writer();
  stop_watch.cancel();
}

asio::awaitable<void> watch_writes(std::shared_ptr<LinkSocket> socket, async::Clock& clock,
                                   async::Clock::Duration stall, async::CancelFlag stop) {
  const auto tick = std::max<async::Clock::Duration>(stall / 8, std::chrono::milliseconds(1));
  std::uint64_t seen = socket->ws().bytes_written();
  auto since = clock.now();
  for (;;) {
    try {
      co_await clock.sleep_for(tick, stop);
    } catch (const Error&) {
      co_return;
    }
    const std::uint64_t written = socket->ws().bytes_written();
    if (!socket->writing || written != seen) {
      seen = written;
      since = clock.now();
    } else if (clock.now() - since >= stall) {
      socket->shut_down();
      co_return;
    }
  }
}

}  // namespace

void LinkSocket::shut_down() {
  if (shut_) return;
  shut_ = true;
  ws_.shut_down();
}

std::shared_ptr<LinkWriter> start_link_writer(std::shared_ptr<LinkSocket> socket,
                                              std::shared_ptr<LinkQueue> queue, async::Clock& clock,
                                              async::Clock::Duration stall) {
  auto writer = std::make_shared<LinkWriter>(socket->executor());
  writer->tasks_.spawn_on_group_strand(watch_writes(socket, clock, stall, writer->stop_watch_));
  writer->tasks_.spawn_on_group_strand(write_game_link(socket, std::move(queue), writer->stop_watch_));
  return writer;
}

}  // namespace vexo::localapi
