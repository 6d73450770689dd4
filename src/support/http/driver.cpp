#include "support/http/driver.hpp"

#include <algorithm>
#include <chrono>
#include <limits>

#include "support/error.hpp"

namespace vexo::http::detail {

namespace {

// libcurl asks for one process-wide initialisation before any handle exists.
void init_libcurl() {
  static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (code != CURLE_OK) throw Error::format("initialise libcurl: {}", curl_easy_strerror(code));
}

// With nothing of our own to time, the thread sleeps until libcurl's next timer or a wake-up by
// submit, cancel or the end of the driver: an idle client costs no wake-ups.
constexpr int no_deadline_ms = std::numeric_limits<int>::max();

}  // namespace

DriverThread::DriverThread() {
  init_libcurl();
  multi_ = curl_multi_init();
  if (multi_ == nullptr) throw Error("could not create a libcurl multi handle");
  thread_ = std::thread([this] { run(); });
}

DriverThread::~DriverThread() {
  stop();
  curl_multi_cleanup(multi_);
}

void DriverThread::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  curl_multi_wakeup(multi_);
  if (thread_.joinable()) thread_.join();
}

void DriverThread::submit(std::shared_ptr<Transfer> transfer) {
  bool refused = false;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) {
      refused = true;
    } else {
      incoming_.push_back(transfer);
      load_.fetch_add(1, std::memory_order_relaxed);
    }
  }
  if (refused) {
    transfer->fail(std::make_exception_ptr(cancelled_error("the HTTP client is shutting down")));
    return;
  }
  curl_multi_wakeup(multi_);
}

void DriverThread::cancel(std::weak_ptr<Transfer> transfer) {
  {
    std::lock_guard lock(mutex_);
    cancels_.push_back(std::move(transfer));
  }
  curl_multi_wakeup(multi_);
}

void DriverThread::finish(CURL* easy, CURLcode code) {
  auto it = active_.find(easy);
  if (it == active_.end()) return;
  std::shared_ptr<Transfer> transfer = std::move(it->second);
  active_.erase(it);
  // Removed first, so that no callback of the transfer runs once its result is out.
  curl_multi_remove_handle(multi_, easy);
  load_.fetch_sub(1, std::memory_order_relaxed);
  transfer->complete(code);
}

void DriverThread::fail(CURL* easy, std::exception_ptr error) {
  auto it = active_.find(easy);
  if (it == active_.end()) return;
  std::shared_ptr<Transfer> transfer = std::move(it->second);
  active_.erase(it);
  curl_multi_remove_handle(multi_, easy);
  ended(*transfer, std::move(error));
}

void DriverThread::ended(Transfer& transfer, std::exception_ptr error) {
  load_.fetch_sub(1, std::memory_order_relaxed);
  transfer.fail(std::move(error));
}

int DriverThread::poll_timeout_ms() const {
  auto now = std::chrono::steady_clock::now();
  auto timeout = std::chrono::milliseconds(no_deadline_ms);
  for (const auto& [easy, transfer] : active_) {
    if (auto deadline = transfer->stall_deadline()) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now);
      timeout = std::clamp(left, std::chrono::milliseconds(0), timeout);
    }
  }
  return static_cast<int>(timeout.count());
}

void DriverThread::run() {
  for (;;) {
    std::vector<std::shared_ptr<Transfer>> incoming;
    std::vector<std::weak_ptr<Transfer>> cancels;
    bool stopping = false;
    {
      std::lock_guard lock(mutex_);
      incoming.swap(incoming_);
      cancels.swap(cancels_);
      stopping = stopping_;
    }

    if (stopping) {
      auto shut_down = [] {
        return std::make_exception_ptr(cancelled_error("the HTTP client was shut down"));
      };
      for (auto& transfer : incoming) ended(*transfer, shut_down());
      while (!active_.empty()) fail(active_.begin()->first, shut_down());
      return;
    }

    auto now = std::chrono::steady_clock::now();
    for (auto& transfer : incoming) {
      CURLMcode code = curl_multi_add_handle(multi_, transfer->easy());
      if (code != CURLM_OK) {
        ended(*transfer, std::make_exception_ptr(Error(curl_multi_strerror(code))));
        continue;
      }
      transfer->started(now);
      active_.emplace(transfer->easy(), std::move(transfer));
    }

    for (auto& weak : cancels) {
      auto transfer = weak.lock();
      if (!transfer) continue;
      auto it = active_.find(transfer->easy());
      if (it != active_.end() && it->second == transfer) {
        fail(transfer->easy(), std::make_exception_ptr(cancelled_error("the request was cancelled")));
      }
    }

    int running = 0;
    curl_multi_perform(multi_, &running);
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
      if (message->msg == CURLMSG_DONE) finish(message->easy_handle, message->data.result);
    }

    now = std::chrono::steady_clock::now();
    std::vector<CURL*> stalled;
    for (const auto& [easy, transfer] : active_) {
      if (auto deadline = transfer->stall_deadline(); deadline && *deadline <= now) stalled.push_back(easy);
    }
    for (CURL* easy : stalled) {
      Error error(active_.at(easy)->stall_message(), ErrorTag{.kind = ErrorKind::Timeout, .detail = {}});
      fail(easy, std::make_exception_ptr(std::move(error)));
    }

    curl_multi_poll(multi_, nullptr, 0, poll_timeout_ms(), nullptr);
  }
}

Driver::Driver() { threads_.push_back(std::make_unique<DriverThread>()); }

// Each thread ends its own transfers as it stops.
Driver::~Driver() = default;

void Driver::submit(std::shared_ptr<Transfer> transfer) {
  DriverThread* chosen = nullptr;
  {
    std::lock_guard lock(mutex_);
    chosen = std::min_element(threads_.begin(), threads_.end(), [](const auto& a, const auto& b) {
               return a->load() < b->load();
             })->get();
    // After shut_down the stopped threads refuse it, and no further thread is started for it.
    if (!shut_down_ && chosen->load() >= driver_thread_share && threads_.size() < max_driver_threads) {
      try {
        threads_.push_back(std::make_unique<DriverThread>());
        chosen = threads_.back().get();
      } catch (const std::exception&) {
        // The threads already there carry on with it.
      }
    }
  }
  // Threads are removed only when the driver ends, so `chosen` stays valid here.
  chosen->submit(std::move(transfer));
}

void Driver::cancel(std::weak_ptr<Transfer> transfer) {
  std::lock_guard lock(mutex_);
  for (const auto& thread : threads_) thread->cancel(transfer);
}

// Under the lock, so no thread is added meanwhile and a second call returns once the threads are
// joined; the threads never call back into the driver.
void Driver::shut_down() {
  std::lock_guard lock(mutex_);
  shut_down_ = true;
  for (const auto& thread : threads_) thread->stop();
}

std::size_t Driver::in_flight() {
  std::lock_guard lock(mutex_);
  std::size_t total = 0;
  for (const auto& thread : threads_) total += thread->load();
  return total;
}

}  // namespace vexo::http::detail
