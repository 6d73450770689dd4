#include <gtest/gtest.h>

#include <string>

#include "support/async/context.hpp"
#include "support/error.hpp"
#include "tests/support/test_loop.hpp"

#include <fmt/format.h>

// Outside vexo, as a caller in any module: the awaitable form must win over the plain one.
namespace caller {
namespace {

using vexo::Error;
using vexo::testkit::TestLoop;
namespace asio = boost::asio;

asio::awaitable<std::string> read_catalog(bool fail) {
  if (fail) throw Error("connection refused").context("GET /v1/catalog");
  co_return "catalog";
}

asio::awaitable<void> nothing() { co_return; }

TEST(WithContext, AddsContextToAnyExceptionAndPassesValues) {
  TestLoop loop;
  EXPECT_EQ(loop.run(vexo::with_context("read the catalog", read_catalog(false))), "catalog");
  EXPECT_NO_THROW(loop.run(vexo::with_context("nothing", nothing())));
  try {
    const std::string base = "http://127.0.0.1:9";
    loop.run(vexo::with_context(fmt::format("read the catalog from {}", base), read_catalog(true)));
    FAIL() << "no exception";
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "read the catalog from http://127.0.0.1:9: GET /v1/catalog: connection refused");
  }
  try {
    loop.run(vexo::with_context("start", []() -> asio::awaitable<void> {
      throw std::runtime_error("bad");
      co_return;
    }()));
    FAIL() << "no exception";
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "start: bad");
  }
}

TEST(WithContext, KeepsTheErrorKind) {
  TestLoop loop;
  try {
    loop.run(vexo::with_context("install t1", []() -> asio::awaitable<void> {
      throw vexo::cancelled_error();
      co_return;
    }()));
    FAIL() << "no exception";
  } catch (const Error& e) {
    EXPECT_TRUE(e.is(vexo::ErrorKind::Cancelled));
    EXPECT_EQ(e.text(), "install t1: cancelled");
  }
}

}  // namespace
}  // namespace caller

namespace vexo::library_like {
namespace {

// Unqualified, from inside vexo, where the plain with_context is found too.
boost::asio::awaitable<int> counted() {
  co_return co_await with_context("count", []() -> boost::asio::awaitable<int> { co_return 3; }());
}

TEST(WithContext, UnqualifiedInsideVexo) {
  testkit::TestLoop loop;
  EXPECT_EQ(loop.run(counted()), 3);
}

}  // namespace
}  // namespace vexo::library_like
