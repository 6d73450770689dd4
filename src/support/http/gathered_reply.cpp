#include "support/http/gathered_reply.hpp"

#include <atomic>
#include <memory>
#include <string_view>
#include <utility>

namespace vexo::http {

boost::asio::awaitable<GatheredReply> gather_reply(Client& client, ClientRequest request, std::size_t limit,
                                                   std::string what) {
  // Shared with the callbacks, which the client may run on its own thread.
  struct Received {
    std::atomic<int> status{0};
    std::string body;
  };
  auto received = std::make_shared<Received>();
  request.on_head = [received](const ResponseHead& head) {
    received->status.store(head.status);
    return true;
  };
  request.on_body = [received, limit, what = std::move(what)](std::string_view piece) {
    if (piece.size() > limit - received->body.size())
      throw Error::format("{} is larger than {} bytes", what, limit);
    received->body.append(piece);
    return true;
  };
  GatheredReply reply;
  try {
    co_await client.request(std::move(request));
  } catch (...) {
    reply.failure = Error::from_current();
  }
  reply.status = received->status.load();
  reply.body = std::move(received->body);
  co_return reply;
}

}  // namespace vexo::http
