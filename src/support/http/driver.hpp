// The thread that drives one libcurl multi handle: it adds submitted transfers, runs them,
// enforces stall bounds and cancellations, and hands each finished transfer its result.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "support/http/transfer.hpp"

namespace vexo::http::detail {

class Driver {
 public:
  // Throws vexo::Error when libcurl cannot be set up.
  Driver();
  // Ends every transfer still running with a Cancelled error, then stops the thread.
  ~Driver();
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  // Callable from any thread.
  void submit(std::shared_ptr<Transfer> transfer);
  void cancel(std::weak_ptr<Transfer> transfer);

 private:
  void run();
  void finish(CURL* easy, CURLcode code);
  void fail(CURL* easy, std::exception_ptr error);
  int poll_timeout_ms() const;

  CURLM* multi_ = nullptr;

  std::mutex mutex_;
  std::vector<std::shared_ptr<Transfer>> incoming_;
  std::vector<std::weak_ptr<Transfer>> cancels_;
  bool stopping_ = false;

  // The driver thread's own.
  std::unordered_map<CURL*, std::shared_ptr<Transfer>> active_;

  std::thread thread_;
};

}  // namespace vexo::http::detail
