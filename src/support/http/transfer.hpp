// One request in flight: its libcurl easy handle, the callbacks that collect the reply, and
// the completion that resumes the caller. Everything here but the constructor runs on the
// driver's thread.
#pragma once

#include <curl/curl.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <exception>
#include <optional>

#include "support/http/client.hpp"

namespace vexo::http::detail {

using SteadyTime = std::chrono::steady_clock::time_point;

// The caller's completion handler, type-erased. It resumes the caller on the handler's own
// executor and keeps that executor busy until then.
class Completion {
 public:
  virtual ~Completion() = default;
  // The request goes along, so its callbacks are released on the caller's executor.
  virtual void complete(std::exception_ptr error, ClientResponse response, ClientRequest request) = 0;
};

template <typename Handler>
class CompletionFor final : public Completion {
 public:
  CompletionFor(Handler handler, const boost::asio::any_io_executor& fallback)
      : work_(boost::asio::get_associated_executor(handler, fallback)), handler_(std::move(handler)) {}

  void complete(std::exception_ptr error, ClientResponse response, ClientRequest request) override {
    auto executor = work_.get_executor();
    boost::asio::post(executor, [handler = std::move(handler_), work = std::move(work_), error,
                                 response = std::move(response), request = std::move(request)]() mutable {
      boost::asio::get_associated_cancellation_slot(handler).clear();
      std::move(handler)(error, std::move(response));
    });
  }

 private:
  boost::asio::executor_work_guard<boost::asio::associated_executor_t<Handler, boost::asio::any_io_executor>>
      work_;
  Handler handler_;
};

class Transfer {
 public:
  // Throws vexo::Error when the request cannot be sent as given (a header that cannot stand).
  Transfer(const ClientOptions& options, ClientRequest request);
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // Set once, before the transfer is handed to the driver.
  void set_completion(std::unique_ptr<Completion> completion) { completion_ = std::move(completion); }

  CURL* easy() const { return easy_; }

  void started(SteadyTime now) { last_activity_ = now; }
  // When the stall bound runs out, if the request has one.
  std::optional<SteadyTime> stall_deadline() const;
  std::string stall_message() const;

  // libcurl finished the transfer with this code.
  void complete(CURLcode code);
  // The driver ended the transfer itself (cancelled, stalled, shut down).
  void fail(std::exception_ptr error);

 private:
  static std::size_t header_callback(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t write_callback(char* data, std::size_t size, std::size_t count, void* self);
  bool on_header_line(std::string_view line);
  bool on_body(std::string_view piece);
  bool deliver_head();
  void check_redirect_origin() const;
  void finish(std::exception_ptr error);

  ClientRequest request_;
  CURL* easy_ = nullptr;
  curl_slist* header_list_ = nullptr;
  std::array<char, CURL_ERROR_SIZE> error_buffer_{};

  ClientResponse response_;
  // The fields of the response head being read, kept apart until its end for folded lines.
  std::vector<std::pair<std::string, std::string>> fields_;
  bool head_delivered_ = false;
  bool stopped_by_caller_ = false;
  std::exception_ptr callback_error_;
  std::uint64_t body_bytes_ = 0;
  SteadyTime last_activity_{};

  std::unique_ptr<Completion> completion_;
};

}  // namespace vexo::http::detail
