// The outbound queue of one gateway connection. It holds at most one presence and one resync
// request not yet sent: a newer presence replaces the unsent one in its place in the order, and
// one unsent resync already asks for everything a later one would. So a stalled connection
// holds two texts at most, however much is queued on it.
#pragma once

#include "support/async/channel.hpp"

#include <boost/asio/awaitable.hpp>

#include <array>
#include <mutex>
#include <optional>
#include <string>

namespace vexo::social {

class GatewayQueue {
 public:
  // False once the queue is closed; the text is dropped then.
  bool push_presence(std::string text);
  bool push_resync();

  // The next text in queue order; none once the queue is closed and every text queued before
  // the close was taken.
  boost::asio::awaitable<std::optional<std::string>> next();
  // The next text if one is waiting.
  std::optional<std::string> try_next();

  void close();
  bool closed() const;

 private:
  enum Slot : std::size_t { Presence, Resync };
  std::optional<std::string> take(Slot slot);
  bool push(Slot slot, std::string text);

  // Each value names the slot whose turn it is.
  async::Channel<Slot> order_;
  mutable std::mutex mutex_;
  std::array<std::optional<std::string>, 2> slots_;
};

}  // namespace vexo::social
