#include "support/http/client.hpp"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <charconv>

#include "support/error.hpp"
#include "support/http/driver.hpp"
#include "support/http/transfer.hpp"

namespace vexo::http {

namespace asio = boost::asio;

std::optional<std::uint64_t> ResponseHead::content_length() const {
  auto value = headers.find("Content-Length");
  if (!value || value->empty()) return std::nullopt;
  std::uint64_t length = 0;
  auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), length);
  if (ec != std::errc() || end != value->data() + value->size()) return std::nullopt;
  return length;
}

ClientRequest ClientRequest::get(std::string url) {
  ClientRequest request;
  request.url = std::move(url);
  return request;
}

ClientRequest ClientRequest::post(std::string url, std::string body, std::string content_type) {
  ClientRequest request;
  request.method = "POST";
  request.url = std::move(url);
  request.body = std::move(body);
  request.headers.set("Content-Type", std::move(content_type));
  return request;
}

namespace {

// libcurl takes a timeout of 0 for "no limit": a limit that is not positive is refused instead.
void check_limit(const std::optional<Millis>& limit, const char* what) {
  if (limit && limit->count() <= 0)
    throw Error::format("{} must be at least 1 ms, not {} ms", what, limit->count());
}

}  // namespace

Client::Client(ClientOptions options) : options_(std::move(options)) {
  check_limit(options_.timeout, "the client's total timeout");
  check_limit(options_.connect_timeout, "the client's connect timeout");
  driver_ = std::make_shared<detail::Driver>();
}

Client::~Client() = default;

std::size_t Client::in_flight() const { return driver_->in_flight(); }

void Client::shut_down() { driver_->shut_down(); }

asio::awaitable<ClientResponse> Client::request(ClientRequest request) {
  check_limit(request.timeout, "the request's timeout");
  auto executor = co_await asio::this_coro::executor;
  auto transfer = std::make_shared<detail::Transfer>(options_, std::move(request));
  std::weak_ptr<detail::Driver> driver = driver_;

  co_return co_await asio::async_initiate<decltype(asio::use_awaitable),
                                          void(std::exception_ptr, ClientResponse)>(
      [&](auto handler) {
        auto slot = asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected()) {
          slot.assign([driver, weak = std::weak_ptr<detail::Transfer>(transfer)](asio::cancellation_type) {
            if (auto d = driver.lock()) d->cancel(weak);
          });
        }
        transfer->set_completion(
            std::make_unique<detail::CompletionFor<decltype(handler)>>(std::move(handler), executor));
        // The driver holds the only reference, so the libcurl handle ends on its thread.
        driver_->submit(std::move(transfer));
      },
      asio::use_awaitable);
}

}  // namespace vexo::http
