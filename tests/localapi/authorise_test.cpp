/*
 * Runs authorise_request over a table of header lists and query secrets and compares the yes or no
 * with the expected one. A readable Authorization value starting with "Bearer " settles the matter
 * alone, right or wrong. The query secret is looked at only when the header is absent, unreadable
 * or of another form. A second test covers a launcher whose own secret is empty.
 */
#include "localapi/authorise.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vexo::localapi {
namespace {

const std::string kAuthoriseSecret = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

TEST(AuthoriseRequest, TakesTheBearerHeaderElseTheQuerySecretNeverBoth) {
  // The secret starts with 0 and ends with f, so each copy keeps the length of 64 and differs in
  // exactly one byte, at one end. A comparison that stopped early or skipped an end would accept
  // one of them.
  std::string last_differs = kAuthoriseSecret;
  last_differs.back() = '0';
  std::string first_differs = kAuthoriseSecret;
  first_differs.front() = '1';
  struct Case {
    const char* name;
    http::Headers headers;
    std::optional<std::string> query;
    bool accepted;
  };
  // Rows with a wrong header and a right query tell refusal from fallback. "Bearer", two spaces
  // and the secret leaves a token of 65 bytes, which is refused without trying the query, while
  // "Bearer:" is not the expected form, so the query decides.
  const Case cases[] = {
      {"bearer header", {{"Authorization", "Bearer " + kAuthoriseSecret}}, std::nullopt, true},
      {"header name in any case", {{"aUTHORIZATION", "Bearer " + kAuthoriseSecret}}, std::nullopt, true},
      {"query secret alone", {}, kAuthoriseSecret, true},
      {"nothing", {}, std::nullopt, false},
      {"lower-case scheme, no query", {{"Authorization", "bearer " + kAuthoriseSecret}}, std::nullopt, false},
      {"lower-case scheme falls back to the query",
       {{"Authorization", "bearer " + kAuthoriseSecret}},
       kAuthoriseSecret,
       true},
      {"colon for the space falls back to the query",
       {{"Authorization", "Bearer:" + kAuthoriseSecret}},
       kAuthoriseSecret,
       true},
      {"other scheme", {{"Authorization", "Basic " + kAuthoriseSecret}}, std::nullopt, false},
      {"no space after Bearer", {{"Authorization", "Bearer" + kAuthoriseSecret}}, std::nullopt, false},
      {"two spaces: a token too long, query ignored",
       {{"Authorization", "Bearer  " + kAuthoriseSecret}},
       kAuthoriseSecret,
       false},
      {"empty token, query ignored", {{"Authorization", "Bearer "}}, kAuthoriseSecret, false},
      {"wrong token, query ignored", {{"Authorization", "Bearer " + last_differs}}, kAuthoriseSecret, false},
      {"byte above 127 counts as no header",
       {{"Authorization", "Bearer " + kAuthoriseSecret + "\x80"}},
       kAuthoriseSecret,
       true},
      {"control byte counts as no header",
       {{"Authorization", "Bearer \x01" + kAuthoriseSecret}},
       kAuthoriseSecret,
       true},
      {"tab is header text", {{"Authorization", "Bearer \t" + kAuthoriseSecret}}, kAuthoriseSecret, false},
      {"one byte short", {{"Authorization", "Bearer " + kAuthoriseSecret.substr(1)}}, std::nullopt, false},
      {"one byte long", {{"Authorization", "Bearer " + kAuthoriseSecret + "0"}}, std::nullopt, false},
      {"last byte differs", {{"Authorization", "Bearer " + last_differs}}, std::nullopt, false},
      {"first byte differs", {{"Authorization", "Bearer " + first_differs}}, std::nullopt, false},
      {"only the first header counts (wrong)",
       {{"Authorization", "Bearer " + first_differs}, {"Authorization", "Bearer " + kAuthoriseSecret}},
       std::nullopt,
       false},
      {"only the first header counts (right)",
       {{"Authorization", "Bearer " + kAuthoriseSecret}, {"Authorization", "Bearer " + first_differs}},
       std::nullopt,
       true},
      {"wrong query secret", {}, first_differs, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The view points into the row, which outlives the call. A missing query stays nullopt,
    // distinct from an empty one.
    const auto query = c.query ? std::optional<std::string_view>(*c.query) : std::nullopt;
    EXPECT_EQ(authorise_request(c.headers, query, kAuthoriseSecret), c.accepted);
  }
}

// An empty token equals an empty secret byte for byte, so a plain comparison would let both calls
// in.
TEST(AuthoriseRequest, AnEmptySecretAuthorisesNobody) {
  EXPECT_FALSE(authorise_request({{"Authorization", "Bearer "}}, std::nullopt, ""));
  EXPECT_FALSE(authorise_request({}, "", ""));
}

}  // namespace
}  // namespace vexo::localapi
