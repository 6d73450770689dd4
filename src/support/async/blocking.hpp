// File work off the worker threads. `co_await async::blocking(fn)` runs fn on the blocking pool of
// the runtime whose io_context runs the caller, and resumes the caller on its own executor with fn's
// result; an exception thrown by fn leaves the co_await. On an executor of no runtime (a test's own
// single-threaded loop) there is no pool, and fn runs in place.
//
// fn should own what it touches (capture by value) or the caller must keep it alive: the caller is
// suspended until fn ends, but a task dropped meanwhile does not stop fn.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/append.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "support/async/detail/waiter.hpp"

namespace vexo::async {

namespace asio = boost::asio;

namespace detail {

// Registered in a runtime's io_context, so that code running there finds the runtime's pool.
class BlockingPool : public asio::execution_context::service {
 public:
  using key_type = BlockingPool;
  static inline asio::execution_context::id id;

  explicit BlockingPool(asio::execution_context& owner, asio::thread_pool* pool = nullptr)
      : asio::execution_context::service(owner), pool_(pool) {}
  asio::thread_pool* pool() const { return pool_; }

 private:
  void shutdown() override {}
  asio::thread_pool* const pool_;
};

// The pool registered in the executor's execution context, or nullptr.
inline asio::thread_pool* blocking_pool_of(const asio::any_io_executor& executor) {
  asio::execution_context& context = asio::query(executor, asio::execution::context);
  if (!asio::has_service<BlockingPool>(context)) return nullptr;
  return asio::use_service<BlockingPool>(context).pool();
}

// Runs fn on `pool` and resumes the caller on its handler's executor (else on `fallback`).
template <typename F>
asio::awaitable<std::invoke_result_t<F&>> run_on(asio::thread_pool& pool, asio::any_io_executor fallback,
                                                 F fn) {
  using R = std::invoke_result_t<F&>;
  // The result travels as an optional so that R need not be default-constructible.
  using Carried = std::conditional_t<std::is_void_v<R>, std::monostate, std::optional<R>>;
  auto initiate = [&pool, fallback, fn = std::move(fn)](auto handler) mutable {
    auto resume_on = asio::get_associated_executor(handler, fallback);
    asio::post(pool, [fn = std::move(fn), handler = std::move(handler), resume_on]() mutable {
      std::exception_ptr failure;
      Carried result;
      try {
        if constexpr (std::is_void_v<R>) {
          fn();
        } else {
          result.emplace(fn());
        }
      } catch (...) {
        failure = std::current_exception();
      }
      asio::post(resume_on, asio::append(std::move(handler), failure, std::move(result)));
    });
  };
  auto carried = co_await suspend<void(std::exception_ptr, Carried)>(std::move(initiate));
  if constexpr (!std::is_void_v<R>) co_return std::move(*carried);
}

}  // namespace detail

template <typename F>
asio::awaitable<std::invoke_result_t<F&>> blocking(F fn) {
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  asio::thread_pool* pool = detail::blocking_pool_of(executor);
  if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
    if (!pool) {
      fn();
      co_return;
    }
    co_await detail::run_on(*pool, executor, std::move(fn));
  } else {
    if (!pool) co_return fn();
    co_return co_await detail::run_on(*pool, executor, std::move(fn));
  }
}

}  // namespace vexo::async
