// The threads that drive libcurl multi handles: each adds the transfers handed to it, runs them,
// enforces stall bounds and cancellations, and hands each finished transfer its result.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "support/http/transfer.hpp"

namespace vexo::http::detail {

// One thread and its multi handle, with the connections that handle keeps.
class DriverThread {
 public:
  // Throws vexo::Error when libcurl cannot be set up.
  DriverThread();
  // Ends every transfer still running with a Cancelled error, then stops the thread.
  ~DriverThread();
  DriverThread(const DriverThread&) = delete;
  DriverThread& operator=(const DriverThread&) = delete;

  // What the destructor does, earlier: ends every transfer with a Cancelled error and joins the
  // thread; later submissions fail the same way. Idempotent; never from this thread itself.
  void stop();
  // Callable from any thread.
  void submit(std::shared_ptr<Transfer> transfer);
  // A transfer this thread does not run is left alone.
  void cancel(std::weak_ptr<Transfer> transfer);
  // Transfers handed over and not yet ended.
  std::size_t load() const { return load_.load(std::memory_order_relaxed); }

 private:
  void run();
  void finish(CURL* easy, CURLcode code);
  void fail(CURL* easy, std::exception_ptr error);
  void ended(Transfer& transfer, std::exception_ptr error);
  int poll_timeout_ms() const;

  CURLM* multi_ = nullptr;

  std::mutex mutex_;
  std::vector<std::shared_ptr<Transfer>> incoming_;
  std::vector<std::weak_ptr<Transfer>> cancels_;
  bool stopping_ = false;
  std::atomic<std::size_t> load_ = 0;

  // The thread's own.
  std::unordered_map<CURL*, std::shared_ptr<Transfer>> active_;

  std::thread thread_;
};

// A client's transfers, on one driver thread while it has one at a time. Every byte of every body is
// received, copied and handed to its reader on a driver thread (a chunk is decoded and hashed there),
// so two transfers on one thread wait for each other's reading: while each thread already has
// driver_thread_share transfers in flight, a new one goes to a further thread, up to
// max_driver_threads, enough for an install's chunks in flight; threads stay until the client ends
// and sleep while it has nothing to do. Each thread keeps its own connections.
class Driver {
 public:
  static constexpr std::size_t driver_thread_share = 1;
  static constexpr std::size_t max_driver_threads = 6;

  // Throws vexo::Error when libcurl cannot be set up.
  Driver();
  // Ends every transfer still running with a Cancelled error, then stops the threads.
  ~Driver();
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  // Callable from any thread.
  void submit(std::shared_ptr<Transfer> transfer);
  void cancel(std::weak_ptr<Transfer> transfer);
  // Transfers handed over whose handles are still in a multi handle.
  std::size_t in_flight();
  // Stops every thread (DriverThread::stop); later submissions fail with a Cancelled error.
  void shut_down();

 private:
  std::mutex mutex_;
  bool shut_down_ = false;
  std::vector<std::unique_ptr<DriverThread>> threads_;
};

}  // namespace vexo::http::detail
