#include "support/error.hpp"

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include <stdexcept>

namespace vexo {
namespace {

// A wait a cancel ended, or a cancelled task that tried to begin one, is a Cancelled error however
// Asio words it; every other system error keeps its own text.
TEST(Error, AsioAbortsBecomeCancelledErrors) {
  const Error aborted =
      Error::from(boost::system::system_error(boost::asio::error::operation_aborted, "co_await"));
  EXPECT_TRUE(aborted.is(ErrorKind::Cancelled));
  EXPECT_EQ(aborted.text(), "cancelled");
  const boost::system::system_error other(boost::asio::error::connection_refused, "connect");
  const Error refused = Error::from(other);
  EXPECT_FALSE(refused.is(ErrorKind::Cancelled));
  EXPECT_EQ(refused.text(), other.what());
}

TEST(Error, ChainJoinsOutermostFirst) {
  Error e = Error("connection refused").context("GET http://x/a");
  e.context("read the catalog from http://x");
  EXPECT_EQ(e.text(), "read the catalog from http://x: GET http://x/a: connection refused");
  EXPECT_EQ(e.message(), "read the catalog from http://x");
  EXPECT_STREQ(e.what(), e.text().c_str());
}

TEST(Error, EmptyMessagesStillSeparated) {
  Error e = Error("").context("outer");
  EXPECT_EQ(e.text(), "outer: ");
  Error f = Error("inner").context("");
  EXPECT_EQ(f.text(), ": inner");
}

TEST(Error, KindsSurviveAddedContext) {
  Error e = missing_error("http://c/t1/stable.json").context("read the stable channel for t1");
  ASSERT_TRUE(e.is(ErrorKind::Missing));
  EXPECT_FALSE(e.is(ErrorKind::Cancelled));
  EXPECT_EQ(e.find(ErrorKind::Missing)->detail, "http://c/t1/stable.json");
  EXPECT_EQ(e.text(), "read the stable channel for t1: http://c/t1/stable.json is not in the bucket");
}

TEST(Error, WithContextWrapsForeignAndOwnExceptions) {
  try {
    with_context("decode the reply", [] { throw std::runtime_error("bad byte"); });
    FAIL() << "no exception";
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "decode the reply: bad byte");
  }
  try {
    with_context("outer", [] { throw cancelled_error(); });
    FAIL() << "no exception";
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "outer: cancelled");
    EXPECT_TRUE(e.is(ErrorKind::Cancelled));
  }
  EXPECT_EQ(with_context("unused", [] { return 7; }), 7);
}

}  // namespace
}  // namespace vexo
