// The launcher's HTTP client: libcurl's multi interface driven by a thread of its own (a few, each
// with its own multi handle, while many bodies arrive at once), with each result resumed on the
// executor of the coroutine that asked.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "support/http/message.hpp"
#include "support/http/status.hpp"

namespace vexo::http {

using Millis = std::chrono::milliseconds;

struct ResponseHead {
  int status = 0;
  // From the status line; the standard phrase when the server sent none (HTTP/2 never does).
  std::string reason;
  Headers headers;

  bool ok() const { return is_success(status); }
  // The declared "Content-Length", when there is a valid one.
  std::optional<std::uint64_t> content_length() const;
};

struct ClientResponse : ResponseHead {
  // Empty when the request streamed its body or stopped at the head.
  std::string body;
};

struct ClientRequest {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;

  // The whole exchange, connect to last body byte; replaces the client's total timeout. At least
  // 1 ms when given: the request fails otherwise.
  std::optional<Millis> timeout;
  // Fails the request (tagged Timeout) when no byte arrives for this long, connecting included.
  std::optional<Millis> stall_timeout;
  // Fails the request (tagged Timeout) when fewer than this many bytes a second arrive on
  // average over `window`: a transfer that trickles is ended as one that stalls.
  struct MinimumRate {
    std::uint64_t bytes_per_second = 0;
    std::chrono::seconds window{0};
  };
  std::optional<MinimumRate> minimum_rate;
  // Fails the request when the body would grow past this many bytes.
  std::optional<std::uint64_t> body_limit;
  // A redirect to another host or port fails the request (no head arrives) instead of being
  // followed: for requests whose answer only the first host may give.
  bool same_origin_redirects = false;

  // Both callbacks run on one of the client's own threads and must not block. The head callback sees
  // the final response head before any of its body; returning false ends the transfer there
  // and the request completes with that head and no body. The body callback receives the
  // body piece by piece instead of the body being kept; returning false ends the transfer
  // there, and the request completes with the head. An exception thrown by either callback
  // becomes the request's error.
  std::function<bool(const ResponseHead&)> on_head;
  std::function<bool(std::string_view)> on_body;

  static ClientRequest get(std::string url);
  static ClientRequest post(std::string url, std::string body, std::string content_type);
};

struct ClientOptions {
  std::string user_agent;
  // At least 1 ms when given.
  std::optional<Millis> timeout;          // total per request; none: no limit
  std::optional<Millis> connect_timeout;  // none: libcurl's own default
};

namespace detail {
class Driver;
}

// Many requests may run at once on one client, from any thread; connections are reused.
// Statuses outside 200..299 are replies, not errors: callers apply their own rules.
// Transport failures throw vexo::Error with libcurl's message (timeouts tagged Timeout);
// a request whose awaiting operation is cancelled (cancellation slot) ends at once with an
// error tagged Cancelled. Only http and https are spoken, redirects are followed (at most 10)
// only to http and https, and an Authorization header never goes to another host or port.
class Client {
 public:
  // Throws vexo::Error when libcurl cannot be set up or a timeout is under 1 ms.
  explicit Client(ClientOptions options);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // A cancel of the awaiting task (Asio's cancellation, as a TaskGroup sends it) aborts the
  // transfer at once, without waiting for the rest of the reply.
  boost::asio::awaitable<ClientResponse> request(ClientRequest request);
  // Transfers not yet ended.
  std::size_t in_flight() const;
  // Ends every transfer still running with a Cancelled error and joins the driver threads; a request
  // made afterwards fails at once the same way. Each caller hears of it through its executor, so
  // this runs while those executors' loops still exist. Idempotent.
  void shut_down();

  const ClientOptions& options() const { return options_; }

 private:
  ClientOptions options_;
  std::shared_ptr<detail::Driver> driver_;
};

}  // namespace vexo::http
