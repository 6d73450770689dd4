/*
 * Runs one table of reply bodies through two readers, decode_service_error and read_error_message,
 * and demands the same message or failure from both. A second test then fixes the error texts with
 * their positions. An object without a message is readable and gives an empty text, while broken
 * JSON or a message of the wrong type is a failure.
 */
#include "account/service_error.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vexo::account {
namespace {

// nullopt: a failure.
using Outcome = std::optional<std::string>;

Outcome outcome(const json::Result<std::string>& r) { return r.ok() ? Outcome(r.value()) : std::nullopt; }

TEST(ServiceError, MessageOfARefusalBody) {
  struct Case {
    std::string body;
    Outcome message;
  };
  // Unknown keys are skipped, even when repeated, and names are case-sensitive, so "Message"
  // leaves the message empty. The array form is accepted, but with at most the one element.
  const Case cases[] = {
      {R"({"message":"the code has expired"})", "the code has expired"},
      {"{}", ""},
      {R"({"message":""})", ""},
      {R"({"error":"gone","message":"m","extra":{"a":[1,{"b":null}]}})", "m"},
      {R"({"Message":"m"})", ""},
      {" \r\n\t{\"message\":\"m\"} \n", "m"},
      {R"({"message":"a","message":"b"})", std::nullopt},
      {R"({"error":1,"error":2})", ""},
      {R"({"message":null})", std::nullopt},
      {R"({"message":5})", std::nullopt},
      {R"({"message":["m"]})", std::nullopt},
      {R"(["m"])", "m"},
      {"[]", ""},
      {R"(["m",1])", std::nullopt},
      {"[null]", std::nullopt},
      {R"("m")", std::nullopt},
      {"null", std::nullopt},
      {"", std::nullopt},
      {" \n ", std::nullopt},
      {"Bad Gateway", std::nullopt},
      {R"({"message":"m"} x)", std::nullopt},
      {R"({"message":"m"}{})", std::nullopt},
      {R"({"message":"m")", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(outcome(decode_service_error(c.body)), c.message);
    EXPECT_EQ(outcome(read_error_message(c.body)), c.message);
  }
}

TEST(ServiceError, FailuresCarryTheReadersPosition) {
  EXPECT_EQ(read_error_message(R"("m")").error().text(),
            "invalid type: string \"m\", expected struct ServiceError at line 1 column 3");
  // Columns count from 1: the second key fills 16 to 24 and column 25 is its colon, so the value
  // "b" is not reached.
  EXPECT_EQ(read_error_message(R"({"message":"a","message":"b"})").error().text(),
            "duplicate field `message` at line 1 column 25");
  EXPECT_EQ(decode_service_error("").error().text(), "EOF while parsing a value at line 1 column 0");
  EXPECT_EQ(decode_service_error(R"({"message":"m"} x)").error().text(),
            "trailing characters at line 1 column 17");
}

}  // namespace
}  // namespace vexo::account
