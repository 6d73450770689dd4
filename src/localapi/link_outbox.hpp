// A game link's outbound queue: finished frame texts from many producers to the link's one
// writer, first in, first out. It holds at most a fixed number of bytes; the frame that would
// pass that ends the link instead of being dropped, so a game never sees a gap or a reorder.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "support/async/channel.hpp"

namespace vexo::localapi {

class LinkQueue {
 public:
  // `on_overflow` runs once, on the thread of the put that passed the bound.
  LinkQueue(std::size_t byte_cap, std::function<void()> on_overflow);

  // False when the text was refused: the writer has ended, or the bound was passed (now or before).
  bool put(std::string text);
  // The next text for the writer; none once every sender is gone and the queue is empty, or
  // the writer has ended.
  boost::asio::awaitable<std::optional<std::string>> next();
  // The writer wrote a text of this size: its bytes no longer count.
  void written(std::size_t size) { pending_.fetch_sub(size); }
  // The writer is gone: later puts are refused and what is queued is dropped.
  void end_writer();
  // Every sender is gone: the writer drains what is queued, then ends.
  void close_senders() {
    texts_.close();
    senders_.close();
  }
  // Resumes once every sender is gone (the request tasks holding one have ended).
  boost::asio::awaitable<void> senders_gone();

 private:
  const std::size_t cap_;
  std::function<void()> on_overflow_;
  async::Channel<std::string> texts_;
  async::Channel<bool> senders_;  // never carries a value; closed with the last sender
  std::atomic<std::size_t> pending_{0};
  std::atomic<bool> overflowed_{false};
  std::atomic<bool> writer_gone_{false};
};

// A sending end. Copies share one registration; when the last copy of every sender made from
// the same first one is gone, the queue ends for the writer.
class LinkSender {
 public:
  explicit LinkSender(std::shared_ptr<LinkQueue> queue);

  // Never waits; a refused text is dropped, which every caller accepts without a word.
  bool put(std::string text) const { return queue_->put(std::move(text)); }

 private:
  struct Registration {
    explicit Registration(std::shared_ptr<LinkQueue> q) : queue(std::move(q)) {}
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    ~Registration() { queue->close_senders(); }
    std::shared_ptr<LinkQueue> queue;
  };
  std::shared_ptr<LinkQueue> queue_;
  std::shared_ptr<Registration> registration_;
};

}  // namespace vexo::localapi
