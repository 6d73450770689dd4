/*
 * Checks the catalogue at two levels: decode_catalog on plain text, and read_catalog as a request
 * to the test service. The decoder takes objects or arrays, fills in what is absent, and throws
 * with the position of the fault; it does not judge the schema number. read_catalog adds the
 * token, the size cap and the schema check, and turns a failed status into the service's message
 * or the bare code.
 */
#include "library/catalog.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "account/service_error.hpp"
#include "support/json/json.hpp"
#include "tests/library/library_rig.hpp"
#include "tests/support/error_of.hpp"

namespace vexo::library {
namespace {

using testkit::error_text;
using vexo::testkit::Reply;

TEST(CatalogDecode, DefaultsFormsAndSkippedKeys) {
  Catalog empty = decode_catalog("{}");
  EXPECT_EQ(empty.schema, 0u);
  EXPECT_TRUE(empty.titles.empty());

  Catalog one = decode_catalog(R"({"schema":1,"titles":[{"id":"tovu-blast"}]})");
  EXPECT_EQ(one.schema, 1u);
  ASSERT_EQ(one.titles.size(), 1u);
  EXPECT_EQ(one.titles[0], (Title{"tovu-blast", "", "", "", {}, "", "", ""}));

  // The unknown keys extra and more are skipped, even with null as the value. The second title is
  // an array read by position: id, name, publisher, blurb, channels, icon, cover, background. An
  // empty object and an empty array both give a title of defaults.
  Catalog full = decode_catalog(
      R"( {"schema":1,"extra":{"a":[1,2]},"titles":[{"id":"a","name":"A","publisher":"P","blurb":"B",)"
      R"("channels":["stable","beta"],"icon":"i.png","cover":"https://x/c.png","background":"b.png","more":null},)"
      R"(["b","Bee","","",["qa"],"","","bg"],{},[]]} )");
  ASSERT_EQ(full.titles.size(), 4u);
  EXPECT_EQ(full.titles[0],
            (Title{"a", "A", "P", "B", {"stable", "beta"}, "i.png", "https://x/c.png", "b.png"}));
  EXPECT_EQ(full.titles[1], (Title{"b", "Bee", "", "", {"qa"}, "", "", "bg"}));
  EXPECT_EQ(full.titles[2], Title{});
  EXPECT_EQ(full.titles[3], Title{});

  // Arrays may nest and stop early: the outer one holds schema 1 and the titles, and ["c"] is a
  // title with only its id.
  Catalog array = decode_catalog(R"([1,[["c"]]])");
  EXPECT_EQ(array.schema, 1u);
  EXPECT_EQ(array.titles.at(0).id, "c");
  EXPECT_EQ(decode_catalog("[]").titles.size(), 0u);
  EXPECT_EQ(decode_catalog(R"({"schema":7})").schema, 7u);
}

// A wrong value is reported at its last character: in {"titles":[{"id":7}]} the 7 is character 18.
// A repeated key is reported at the colon after it, with the path of the object that holds it.
// There is no path when the catalogue itself is at fault.
TEST(CatalogDecode, RefusalsCarryTheReadersText) {
  struct Case {
    const char* body;
    const char* text;
  };
  for (const Case& c : {
           Case{"", "EOF while parsing a value at line 1 column 0"},
           Case{" \t\r\n", "EOF while parsing a value at line 2 column 0"},
           Case{R"({"schema":1,"titles":[],"titles":[]})", "duplicate field `titles` at line 1 column 33"},
           Case{R"({"titles":[{"id":"a","name":null}]})",
                "titles[0].name: invalid type: null, expected a string at line 1 column 32"},
           Case{R"({"titles":[{"id":"a","id":"b"}]})", "titles[0]: duplicate field `id` at line 1 column 26"},
           Case{R"({"titles":[{"id":7}]})",
                "titles[0].id: invalid type: integer `7`, expected a string at line 1 column 18"},
           Case{R"({"titles":[{"channels":"stable"}]})",
                "titles[0].channels: invalid type: string \"stable\", expected a sequence at line 1 column "
                "31"},
           Case{R"({"schema":-1})", "schema: invalid value: integer `-1`, expected u32 at line 1 column 12"},
           Case{R"({"schema":1.5})",
                "schema: invalid type: floating point `1.5`, expected u32 at line 1 column 13"},
           Case{R"({"titles":null})", "titles: invalid type: null, expected a sequence at line 1 column 14"},
           Case{R"({} {})", "trailing characters at line 1 column 4"},
           Case{"null", "invalid type: null, expected struct Catalog at line 1 column 4"},
           Case{R"({"titles":[5]})",
                "titles[0]: invalid type: integer `5`, expected struct Title at line 1 column 12"},
           Case{R"([1,[],3])", "trailing characters at line 1 column 6"},
       }) {
    EXPECT_EQ(error_text([&] { decode_catalog(c.body); }), c.text) << c.body;
  }
}

TEST(ServiceErrorBody, MessageOrNothing) {
  EXPECT_EQ(account::decode_service_error(R"({"message":"down for maintenance","code":5})").value(),
            "down for maintenance");
  EXPECT_EQ(account::decode_service_error(R"(["gone"])").value(), "gone");
  EXPECT_EQ(account::decode_service_error(R"({"message":""})").value(), "");
  // An absent message and an empty one both decode to an empty string, while an unreadable body or
  // a repeated key gives a failed result.
  EXPECT_EQ(account::decode_service_error(R"({})").value(), "");
  EXPECT_FALSE(account::decode_service_error("Service Unavailable").ok());
  EXPECT_FALSE(account::decode_service_error(R"({"message":"a","message":"b"})").ok());
}

struct ReadCatalog : ::testing::Test {
  // Takes rig.platform afresh on each call, so a test can swap it between reads.
  Catalog read() { return rig.run(read_catalog(*rig.platform)); }
  std::string failure() {
    return error_text([&] { read(); });
  }
  testkit::LibraryRig rig;
};

TEST_F(ReadCatalog, AsksAsWhoeverIsSignedIn) {
  rig.serve_catalog(R"({"schema":1,"titles":[{"id":"t1"}]})");
  EXPECT_EQ(read().titles.at(0).id, "t1");
  rig.sign_in("st-9");
  // Same platform as the first read, so the token has to be looked up per request and not kept
  // from when the platform was made.
  read();
  auto seen = rig.service.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, "/v1/catalog");
  EXPECT_EQ(seen[0].header("Authorization"), std::nullopt);
  EXPECT_EQ(seen[1].header("Authorization"), "Bearer st-9");
}

TEST_F(ReadCatalog, FailuresAndTheirTexts) {
  const std::string url = rig.service.url("/v1/catalog");
  struct Case {
    Reply reply;
    std::string text;
  };
  // With a failed status, the message is used if it decodes and is not empty; otherwise the text
  // is the HTTP code. Spaces one byte over the cap fail for their size, not as an empty document.
  for (const Case& c : std::vector<Case>{
           {Reply::json(503, R"({"message":"down for maintenance"})"), "down for maintenance"},
           {Reply::json(503, R"({"message":""})"), "HTTP 503"},
           {Reply::text(503, "Service Unavailable"), "HTTP 503"},
           {Reply::text(404, ""), "HTTP 404"},
           {Reply::json(401, R"(["sign in again"])"), "sign in again"},
           {Reply::json(200, R"({"titles":[{"id":1}]})"),
            "decode " + url +
                ": titles[0].id: invalid type: integer `1`, expected a string at line 1 column 18"},
           {Reply::json(200, ""), "decode " + url + ": EOF while parsing a value at line 1 column 0"},
           {Reply::json(200, R"({"schema":2,"titles":[]})"),
            "this catalog is schema 2; this launcher understands up to 1. Update the launcher."},
           {Reply::json(200, std::string(max_catalog_body + 1, ' ')),
            "read the catalog from " + rig.service.base_url() + ": the catalog is larger than 4194304 bytes"},
       }) {
    rig.service.on("GET", "/v1/catalog", c.reply);
    EXPECT_EQ(failure(), c.text) << c.reply.status << " " << c.reply.body.substr(0, 40);
  }
  // A catalogue exactly at the cap is read.
  std::string at_cap = R"({"titles":[]})";
  // Trailing spaces are valid JSON, so the padding changes the length and nothing else. The
  // missing schema counts as 0, which passes.
  at_cap.resize(max_catalog_body, ' ');
  rig.service.on("GET", "/v1/catalog", Reply::json(200, at_cap));
  EXPECT_TRUE(read().titles.empty());
}

TEST_F(ReadCatalog, NoReplyIsReadTheCatalogFromTheBase) {
  rig.platform = std::make_shared<platform::Platform>(*rig.handle, rig.platform_client, rig.account,
                                                      testkit::unreachable(""));
  const std::string text = failure();
  // What follows the prefix is the reason the request failed, so only the start is compared.
  EXPECT_EQ(text.rfind("read the catalog from http://127.0.0.1:1: ", 0), 0u) << text;

  // A body cut off after its head is no catalogue either.
  Reply cut = Reply::json(200, R"({"titles":[{"id":"t1"}]})");
  cut.close_after = 5;
  rig.service.on("GET", "/v1/catalog", cut);
  // Points back at the service, since the platform above cannot reach one. The text must blame the
  // reading and not the decoding, so a partial body has to be noticed before it is parsed.
  rig.platform = std::make_shared<platform::Platform>(*rig.handle, rig.platform_client, rig.account,
                                                      rig.service.base_url());
  EXPECT_EQ(failure().rfind("read the catalog from " + rig.service.base_url() + ": ", 0), 0u) << failure();
}

}  // namespace
}  // namespace vexo::library
