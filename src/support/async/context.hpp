// Error context for coroutines: `co_await with_context("read the catalog from x", read(x))`
// adds the context to any exception the awaited task throws, as vexo::with_context does for
// plain code.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "support/error.hpp"

namespace vexo {

namespace detail {
template <typename T>
boost::asio::awaitable<T> add_context(std::string context, boost::asio::awaitable<T> task) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
    } else {
      co_return co_await std::move(task);
    }
  } catch (...) {
    throw Error::from_current().context(std::move(context));
  }
}
}  // namespace detail

// The context is copied at once, so it may be a temporary. In namespace vexo beside the plain
// form, which it overloads for awaitables.
template <typename T>
boost::asio::awaitable<T> with_context(std::string_view context, boost::asio::awaitable<T>&& task) {
  return detail::add_context(std::string(context), std::move(task));
}

}  // namespace vexo
