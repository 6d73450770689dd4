// A scripted HTTP service on 127.0.0.1 for tests, served on its own thread and io_context so
// the code under test can run its own runtime.
//
//   vexo::testkit::FakeService service;
//   service.on("GET", "/v1/catalog", Reply::json(200, R"({"titles":[]})"));
//   service.on_prefix("GET", "/v1/titles/", [](const RecordedRequest& r) {
//     return Reply::text(200, r.path);
//   });
//   ... point the code under test at service.url("/v1/catalog") ...
//   auto seen = service.requests();  // method, target, headers and body of each request
//
// Unscripted requests get 404 with an empty body, and are recorded too. HTTP/1.1 and
// cleartext HTTP/2 (prior knowledge) are both served; the fault fields of Reply apply to
// HTTP/1.1 only.
#pragma once

#include "support/http/message.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexo::testkit {

struct RecordedRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::string path;    // target up to "?"
  http::Headers headers;
  std::string body;
  http::Protocol protocol = http::Protocol::Http1;

  // The first header of this name (any case).
  std::optional<std::string> header(std::string_view name) const;
};

// A scripted reply. Status, headers and body make an ordinary reply; the fault fields change
// how an HTTP/1.1 reply goes out, and a reply with any fault closes its connection afterwards.
struct Reply {
  unsigned status = 200;
  http::Headers headers;
  std::string body;

  std::chrono::milliseconds head_delay{0};   // pause before the head is written
  std::size_t piece_size = 0;                // body written in pieces of this size (0: at once)
  std::chrono::milliseconds piece_delay{0};  // pause before every piece after the first
  // Write this many bytes of the body, then nothing more until the client goes away or the
  // fake stops: a stalled transfer.
  std::optional<std::size_t> stall_after;
  // Write this many bytes of the body, then close the connection.
  std::optional<std::size_t> close_after;
  // Chunked transfer coding (one chunk per piece) instead of Content-Length.
  bool chunked = false;
  // Nothing of the reply goes out until this turns true; the fake keeps serving other requests
  // meanwhile, so several replies can be held and let go in any order.
  std::shared_ptr<std::atomic<bool>> hold;

  static Reply text(unsigned status, std::string body);          // text/plain; charset=utf-8
  static Reply json(unsigned status, std::string body);          // application/json
  static Reply redirect(unsigned status, std::string location);  // empty body, "Location"

  bool has_fault() const;
};

using Script = std::function<Reply(const RecordedRequest&)>;

struct WebSocketFrame {
  bool text;
  std::string data;
  bool operator==(const WebSocketFrame&) const = default;
};

struct WebSocketScript {
  unsigned refuse_status = 0;  // not 0: the upgrade is answered with this status and refuse_body
  std::string refuse_body;
  http::Headers response_headers;        // added to the 101
  std::vector<WebSocketFrame> greeting;  // sent first on every link
};

// A scripted WebSocket endpoint (see FakeService::websocket). Safe from any thread.
class FakeWebSocket {
 public:
  // Queued to every open link, in order.
  void push(WebSocketFrame frame);
  void push_text(std::string text) { push({true, std::move(text)}); }
  // Sends a close frame on every open link.
  void close(std::uint16_t code, std::string reason = {});

  // The opening requests that reached the endpoint, refused ones included.
  std::vector<RecordedRequest> handshakes() const;
  // Every text and binary message received, over all links, in arrival order.
  std::vector<WebSocketFrame> received() const;
  // Blocks until at least n messages arrived / n links opened so far.
  void wait_for_received(std::size_t n) const;
  void wait_for_links(std::size_t n) const;

  struct State;
  explicit FakeWebSocket(std::shared_ptr<State> state) : state_(std::move(state)) {}

 private:
  std::shared_ptr<State> state_;
};

class FakeService {
 public:
  // Binds 127.0.0.1 on a port the system picks and starts serving at once.
  FakeService();
  // Stops serving, closes every connection (stalled ones included) and joins the thread.
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  std::uint16_t port() const;
  std::string base_url() const;                            // "http://127.0.0.1:PORT"
  std::string url(std::string_view path_and_query) const;  // base_url() + path_and_query

  // Routes by method and exact path, or by path prefix (for ids in paths). An exact route
  // wins over a prefix route, a longer prefix over a shorter one; adding the same method and
  // path again replaces the earlier script. Scripts run on the fake's thread.
  void on(std::string method, std::string path, Reply reply);
  void on(std::string method, std::string path, Script script);
  void on_prefix(std::string method, std::string prefix, Reply reply);
  void on_prefix(std::string method, std::string prefix, Script script);

  // A WebSocket endpoint on GET path (the opening request is recorded with the others).
  // The reference stays valid as long as the service.
  FakeWebSocket& websocket(std::string path, WebSocketScript script = {});

  // Every request so far, in the order they arrived.
  std::vector<RecordedRequest> requests() const;
  std::size_t request_count() const;
  // Blocks until at least n requests arrived.
  void wait_for_requests(std::size_t n) const;
  void clear_requests();
  // Blocks until every connection that reached the service before the call has ended, so that
  // whatever a finished client (a killed process, a shut-down client) had sent is recorded.
  // Throws if that takes longer than 30 s.
  void wait_for_no_connections() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace vexo::testkit
