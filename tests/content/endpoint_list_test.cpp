/*
 * Pins down which replies decode_endpoint_list accepts, as objects or as positional arrays, what
 * it fills in for absent fields, and that one bad part refuses the whole reply. It is parsing
 * alone, with no network or clock.
 */
#include "content/endpoint_list.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/error.hpp"

namespace vexo::content {
namespace {

TEST(EndpointListTest, DecodesObjectsAndArrayFormsWithDefaults) {
  struct Case {
    const char* body;
    std::vector<std::string> urls;
    std::string region0;
    std::int32_t weight0;
    std::string probe;
    std::uint64_t ttl;
  };
  // An absent weight becomes 100, unknown keys are skipped, and the url keeps its spaces. Arrays
  // go by position: endpoints, probe, ttl, and within an endpoint url, region, weight. The two
  // forms may be mixed. The extremes of a signed 32-bit weight and an unsigned 64-bit ttl still
  // fit.
  const std::vector<Case> cases = {
      {R"({})", {}, "", 0, "", 0},
      {R"({"endpoints":[{"url":" http://a/ ","x":1}],"other":[1,2]})", {" http://a/ "}, "", 100, "", 0},
      {R"({"endpoints":[{"url":"http://a","region":"eu","weight":-2147483648}],"probe":"p","ttl":30})",
       {"http://a"},
       "eu",
       -2147483648,
       "p",
       30},
      {R"([[["http://a","us",7],["http://b"]],"p",18446744073709551615])",
       {"http://a", "http://b"},
       "us",
       7,
       "p",
       18446744073709551615u},
      {R"([[{"url":"http://a"}]])", {"http://a"}, "", 100, "", 0},
      {R"([])", {}, "", 0, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const EndpointList list = decode_endpoint_list(c.body);
    std::vector<std::string> urls;
    for (const auto& e : list.endpoints) urls.push_back(e.url);
    EXPECT_EQ(urls, c.urls);
    if (!list.endpoints.empty()) {
      EXPECT_EQ(list.endpoints[0].region, c.region0);
      EXPECT_EQ(list.endpoints[0].weight, c.weight0);
    }
    EXPECT_EQ(list.probe, c.probe);
    EXPECT_EQ(list.ttl, c.ttl);
  }
}

TEST(EndpointListTest, RefusesTheWholeReply) {
  // The url is the one required field. Weights one step outside the 32-bit range, repeated keys,
  // surplus array elements and text after the value are errors too.
  const std::vector<const char*> bodies = {
      R"({"endpoints":[{"region":"eu"}]})",
      R"({"endpoints":[[]]})",
      R"({"ttl":-1})",
      R"({"ttl":1.5})",
      R"({"endpoints":[{"url":"http://a","weight":2147483648}]})",
      R"({"endpoints":[{"url":"http://a","weight":-2147483649}]})",
      R"({"endpoints":[{"url":7}]})",
      R"({"endpoints":{}})",
      R"({"probe":null})",
      R"({"ttl":1,"ttl":2})",
      R"({"endpoints":[{"url":"http://a","url":"http://b"}]})",
      R"([[],"p",5,6])",
      R"({"endpoints":[["http://a","eu",1,2]]})",
      R"({} x)",
      "",
  };
  for (const char* body : bodies) {
    SCOPED_TRACE(body);
    EXPECT_THROW(decode_endpoint_list(body), Error);
  }
}

}  // namespace
}  // namespace vexo::content
