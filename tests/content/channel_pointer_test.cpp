/*
 * Checks how a channel pointer is decoded, validated and fetched. A fetch asks the service first;
 * its answer is final unless the service fails, refuses or does not know the title, and then the
 * content network is read, the platform's own file before the plain one. One FakeService plays
 * both the service and the content network and records the requests, so the tests compare the
 * order of reads as well as the result. Tests that fetch in a loop empty that record after each
 * round through asked().
 */
#include "content/channel_pointer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "account/account.hpp"
#include "platform/platform.hpp"
#include "support/error.hpp"
#include "support/http/client.hpp"
#include "support/json/json.hpp"
#include "tests/content/content_rig.hpp"
#include "tests/support/error_of.hpp"
#include "tests/support/fake_service.hpp"
#include "tests/support/recording_sink.hpp"

#include <fmt/format.h>

namespace vexo::content {
namespace {

using vexo::testkit::FakeService;
using vexo::testkit::Reply;

// A pointer with all eight fields set and valid for this platform; the tests patch it or serve it
// whole.
constexpr const char* full_pointer =
    R"({"schema":1,"title":"t1","channel":"stable","version":"1.2","platform":"linux/x86_64",)"
    R"("manifest":"m/1.2.json","manifest_sha256":"ab12","updated_at":"2024-05-01"})";

using testkit::error_of;

TEST(ChannelPointerDecode, ObjectArrayAndRefusedForms) {
  ChannelPointer p = decode_channel_pointer(full_pointer);
  EXPECT_EQ(p.schema, 1u);
  EXPECT_EQ(p.title, "t1");
  EXPECT_EQ(p.channel, "stable");
  EXPECT_EQ(p.version, "1.2");
  EXPECT_EQ(p.platform, "linux/x86_64");
  EXPECT_EQ(p.manifest, "m/1.2.json");
  EXPECT_EQ(p.manifest_sha256, "ab12");
  EXPECT_EQ(p.updated_at, "2024-05-01");

  // The array form fills the fields in declaration order and may stop early: the two fields after
  // the manifest come out as empty strings.
  ChannelPointer a = decode_channel_pointer(R"( [1, "t1", "stable", "1.2", "", "m.json"] )");
  EXPECT_EQ(
      json::write_compact(a),
      R"({"schema":1,"title":"t1","channel":"stable","version":"1.2","platform":"","manifest":"m.json",)"
      R"("manifest_sha256":"","updated_at":""})");

  EXPECT_EQ(decode_channel_pointer(R"({"version":"1","other":{"x":[null]},"manifest":"m"})").version, "1");

  struct Case {
    const char* body;
    const char* text;
  };
  // Each text fixes the position too. The array of nine has one element more than the eight
  // fields: the eighth ends at column 23, so the comma at column 24 is already trailing.
  // 4294967296 is one more than a u32 can hold, and 1.0 is refused although its value is whole.
  for (const Case& c : {
           Case{R"(["1", "t1"])", "[0]: invalid type: string \"1\", expected u32 at line 1 column 4"},
           Case{R"([0,"","","","","","","",""])", "trailing characters at line 1 column 24"},
           Case{R"({"version":"1","version":"2"})", "duplicate field `version` at line 1 column 25"},
           Case{R"({"version":null})", "version: invalid type: null, expected a string at line 1 column 15"},
           Case{R"({"schema":4294967296})",
                "schema: invalid value: integer `4294967296`, expected u32 at line 1 column 20"},
           Case{R"({"schema":-1})", "schema: invalid value: integer `-1`, expected u32 at line 1 column 12"},
           Case{R"({"schema":1.0})",
                "schema: invalid type: floating point `1.0`, expected u32 at line 1 column 13"},
           Case{"null", "invalid type: null, expected struct ChannelPointer at line 1 column 4"},
           Case{R"("t1")", "invalid type: string \"t1\", expected struct ChannelPointer at line 1 column 4"},
           Case{R"({} x)", "trailing characters at line 1 column 4"},
       }) {
    EXPECT_EQ(error_of([&] { decode_channel_pointer(c.body); }).text(), c.text) << c.body;
  }
}

TEST(ChannelPointerValidate, PassesUnchangedOrNamesTheFault) {
  // The pointer's own title and channel may differ from those asked for; validation does not
  // compare them, and the messages below use the names passed in.
  ChannelPointer p = decode_channel_pointer(full_pointer);
  p.title = "other";
  p.channel = "beta";
  EXPECT_EQ(json::write_compact(validate_channel_pointer(p, "t1", "stable")), json::write_compact(p));
  for (std::uint32_t schema : {0u, 1u}) {
    p.schema = schema;
    EXPECT_NO_THROW(validate_channel_pointer(p, "t1", "stable"));
  }
  // An empty platform means no platform check. A platform that is given must match exactly, so a
  // dash for the slash or a capital letter is refused below.
  p.platform = "";
  EXPECT_NO_THROW(validate_channel_pointer(p, "t1", "stable"));

  struct Case {
    const char* patch;
    const char* text;
  };
  for (const Case& c : {
           Case{R"({"schema":2})",
                "this channel pointer is schema 2; this launcher understands up to 1. Update the launcher."},
           Case{R"({"version":""})", "the stable channel for t1 does not name a release"},
           Case{R"({"manifest":""})", "the stable channel for t1 does not name a release"},
           Case{R"({"platform":"linux-x86_64"})",
                "the stable channel for t1 points at a linux-x86_64 release; this is linux/x86_64"},
           Case{R"({"platform":"Linux/X86_64"})",
                "the stable channel for t1 points at a Linux/X86_64 release; this is linux/x86_64"},
       }) {
    // The patch replaces single top-level keys of a valid pointer, so each case carries one fault
    // and the message can come from that alone.
    auto document = json::read_or_throw<nlohmann::json>(full_pointer);
    document.update(json::read_or_throw<nlohmann::json>(c.patch));
    Error e =
        error_of([&] { validate_channel_pointer(channel_pointer_from_document(document), "t1", "stable"); });
    // The chain has a single entry: validation adds no outer context to its message.
    EXPECT_EQ(e.chain(), std::vector<std::string>{c.text}) << c.patch;
  }
}

// Holds the fake server, the signed-in state and the clients that a fetch needs. The tests
// register replies, call fetch or failure, and then use asked to see which requests went out.
class FetchChannelPointer : public ::testing::Test {
 protected:
  ChannelPointer fetch(std::string title = "t1", std::string channel = "stable") {
    // The names are moved into the call, and run drives it on the rig's loop until it ends, so
    // fetch returns a plain value or throws.
    return rig.run(fetch_channel_pointer(*rig.content, *platform, std::move(title), std::move(channel)));
  }
  Error failure(std::string title = "t1", std::string channel = "stable") {
    return error_of([&] { fetch(title, channel); });
  }
  // Returns the request targets in order and clears the record, so the next call sees only what
  // came after this one. Loops over cases rely on that.
  std::vector<std::string> asked() {
    std::vector<std::string> targets;
    for (const auto& r : service.requests()) targets.push_back(r.target);
    service.clear_requests();
    return targets;
  }

  // Must be the first member: the initialisers below take its address, and members are built in
  // declaration order and destroyed in reverse.
  FakeService service;
  // Before the rig's loop and the parts, which send to it until they are gone.
  std::shared_ptr<testkit::RecordingSink> handle = std::make_shared<testkit::RecordingSink>();
  testkit::ContentRig rig{service.base_url(), service.url("/content")};
  std::shared_ptr<account::Account> account =
      std::make_shared<account::Account>(*handle, rig.client, "secrets", service.base_url());
  // The platform client of the application: 10 s for the whole request.
  std::shared_ptr<http::Client> platform_client = std::make_shared<http::Client>(
      http::ClientOptions{.user_agent = "vexo-test", .timeout = http::Millis(10000), .connect_timeout = {}});
  std::shared_ptr<platform::Platform> platform =
      std::make_shared<platform::Platform>(*handle, platform_client, account, service.base_url());

  // Replies are registered under the path without the query, while the recorded target includes
  // it. The platform is written linux%2Fx86_64 in the query but linux-x86_64 in the file name,
  // where a slash would start another segment.
  const std::string route = "/v1/titles/t1/channels/stable";
  const std::string request = route + "?platform=linux%2Fx86_64";
  const std::string platform_file = "/content/titles/t1/channels/stable/linux-x86_64.json";
  const std::string plain_file = "/content/titles/t1/channels/stable.json";
};

TEST_F(FetchChannelPointer, TheServiceIsAskedWithTheTokenOfWhoeverIsSignedInAtThatMoment) {
  service.on("GET", route, Reply::json(200, full_pointer));
  // Takes the header of the one request made since the last call and clears the record. EXPECT_EQ
  // does not stop the lambda, so an empty list is handled before front() is used.
  auto authorization = [&] {
    auto seen = service.requests();
    service.clear_requests();
    EXPECT_EQ(seen.size(), 1u);
    return seen.empty() ? std::nullopt : seen.front().header("Authorization");
  };

  fetch();
  EXPECT_EQ(authorization(), std::nullopt);

  {
    // The block ends the write access before the next fetch, which needs the same state to choose
    // its token.
    auto state = account->state.try_write();
    (*state)->session_token = "st-1";
    (*state)->player.emplace().id = "p1";
  }
  fetch();
  EXPECT_EQ(authorization(), "Bearer st-1");

  // A session still being restored (a token but no player yet) counts as nobody.
  (*account->state.try_write())->player.reset();
  fetch();
  EXPECT_EQ(authorization(), std::nullopt);
}

TEST_F(FetchChannelPointer, AServiceAnswerDecidesWithoutTheContentNetwork) {
  // The service's answer repeats a key and the last value wins, so the version is "2";
  // decode_channel_pointer and the files of the content network refuse such a repeat. The platform
  // file is registered so that a needless read of it would succeed and show up in asked().
  service.on("GET", route, Reply::json(200, R"({"version":"1","manifest":"a.json","version":"2"})"));
  service.on("GET", platform_file, Reply::json(200, full_pointer));
  ChannelPointer p = fetch();
  EXPECT_EQ(p.version, "2");
  EXPECT_EQ(p.manifest, "a.json");
  EXPECT_EQ(asked(), std::vector<std::string>{request});
}

// A 200 with a bad body is an error and not a reason to look elsewhere. A 404 ends the read as
// Missing, unless its body contains unknown_title in lower case; UNKNOWN_TITLE does not count.
TEST_F(FetchChannelPointer, ServiceAnswersThatEndTheRead) {
  struct Case {
    unsigned status;
    const char* body;
    const char* text;
    bool missing;
  };
  // Text that is not JSON gives the bare parser message, while JSON of the wrong shape is reported
  // under "decode the stable channel for t1". For a 404 the message field becomes the subject of
  // the error, and an empty body gets a default subject naming the channel.
  for (const Case& c : {
           Case{200, "", "EOF while parsing a value at line 1 column 0", false},
           Case{200, "<html>", "expected value at line 1 column 1", false},
           Case{200, "null",
                "decode the stable channel for t1: invalid type: null, expected struct ChannelPointer at "
                "line 1 "
                "column 4",
                false},
           Case{200, "7",
                "decode the stable channel for t1: invalid type: integer `7`, expected struct ChannelPointer "
                "at "
                "line 1 column 1",
                false},
           Case{200, R"({"version":1})",
                "decode the stable channel for t1: version: invalid type: integer `1`, expected a string at "
                "line 1 "
                "column 12",
                false},
           Case{200, R"({"schema":2,"version":"1","manifest":"m"})",
                "this channel pointer is schema 2; this launcher understands up to 1. Update the launcher.",
                false},
           Case{200, R"({"version":"1"})", "the stable channel for t1 does not name a release", false},
           Case{404, R"({"message":"stable is closed"})", "stable is closed is not in the bucket", true},
           Case{404, R"({"message":"UNKNOWN_TITLE"})", "UNKNOWN_TITLE is not in the bucket", true},
           Case{404, "", "nothing has been published on stable is not in the bucket", true},
       }) {
    // Registering the route again replaces the reply of the previous case.
    service.on("GET", route, Reply::json(c.status, c.body));
    Error e = failure();
    EXPECT_EQ(e.text(), c.text) << c.status << " " << c.body;
    EXPECT_EQ(e.is(ErrorKind::Missing), c.missing) << c.body;
    EXPECT_EQ(asked(), std::vector<std::string>{request}) << c.body;
  }
}

TEST_F(FetchChannelPointer, ServiceAnswersThatSendTheReadToTheContentNetwork) {
  service.on("GET", platform_file, Reply::json(200, full_pointer));
  struct Case {
    unsigned status;
    const char* body;
  };
  // Refusals and server errors lead to the content network whatever their body says. A 404 does so
  // only because unknown_title occurs in the body; the key does not matter, and it may stand
  // inside a longer sentence.
  for (const Case& c :
       {Case{401, ""}, Case{403, R"({"message":"no"})"}, Case{500, ""}, Case{503, "busy"},
        Case{404, R"({"error":"unknown_title"})"}, Case{404, R"({"message":"no unknown_title t1"})"}}) {
    service.on("GET", route, Reply::json(c.status, c.body));
    EXPECT_EQ(fetch().version, "1.2") << c.status << " " << c.body;
    EXPECT_EQ(asked(), (std::vector<std::string>{request, platform_file})) << c.status << " " << c.body;
  }
}

TEST_F(FetchChannelPointer, AServiceThatDoesNotAnswerSendsTheReadToTheContentNetwork) {
  {
    // This second server is destroyed at the end of the block, so the new platform client is left
    // with an address where nobody answers.
    FakeService gone;
    platform = std::make_shared<platform::Platform>(*handle, platform_client, account, gone.base_url());
  }
  service.on("GET", plain_file, Reply::json(200, full_pointer));
  EXPECT_EQ(fetch().manifest, "m/1.2.json");
  // The request to the vanished server is not in this record. The platform file has no reply
  // registered, which counts as missing, and so the plain file is read next.
  EXPECT_EQ(asked(), (std::vector<std::string>{platform_file, plain_file}));
}

TEST_F(FetchChannelPointer, ThePlainFileIsReadOnlyWhenThePlatformFileIsMissing) {
  service.on("GET", route, Reply::json(500, ""));
  // The array form is accepted from the content network as well: schema 0, empty title and
  // channel, version "9", empty platform, then the manifest.
  service.on("GET", plain_file, Reply::json(200, R"([0,"","","9","","m9.json"])"));
  ChannelPointer p = fetch();
  EXPECT_EQ(p.version, "9");
  EXPECT_EQ(p.manifest, "m9.json");
  EXPECT_EQ(asked(), (std::vector<std::string>{request, platform_file, plain_file}));
}

TEST_F(FetchChannelPointer, BothFilesMissingIsMissingWithThePlainFileInside) {
  // The marker sits under "code" here, and the service's 404 still sends the read on to the files.
  service.on("GET", route, Reply::json(404, R"({"code":"unknown_title"})"));
  Error e = failure();
  // Only the plain file, the last one tried, is named. The error keeps its Missing kind under the
  // added context, so callers can still tell an unpublished channel from a failure.
  EXPECT_EQ(e.text(), "read the stable channel for t1: " + service.url(plain_file) + " is not in the bucket");
  EXPECT_TRUE(e.is(ErrorKind::Missing));
  EXPECT_EQ(asked(), (std::vector<std::string>{request, platform_file, plain_file}));
}

TEST_F(FetchChannelPointer, AnyOtherFaultOfThePlatformFileStopsTheRead) {
  service.on("GET", route, Reply::json(500, ""));
  // A valid plain file is on offer, so a read that wrongly went on would succeed instead of giving
  // the expected error.
  service.on("GET", plain_file, Reply::json(200, full_pointer));
  const std::string url = service.url(platform_file);
  struct Case {
    Reply reply;
    std::string text;
  };
  // The status comes first: a 500 fails even though its body is a valid pointer. Decoding faults
  // carry the file's address and the outer context, but validation faults stand alone. In the
  // repeated-key case column 40 is the colon after the second "version"; in the next one column 32
  // is the start of the second object.
  for (const Case& c : {
           Case{Reply::json(500, full_pointer), "read the stable channel for t1: GET " + url + ": HTTP 500"},
           Case{Reply::json(403, ""), "read the stable channel for t1: GET " + url + ": HTTP 403"},
           Case{Reply::text(200, "<html>"),
                "read the stable channel for t1: decode " + url + ": expected value at line 1 column 1"},
           Case{Reply::json(200, R"({"version":"1","manifest":"m","version":"2"})"),
                "read the stable channel for t1: decode " + url +
                    ": duplicate field `version` at line 1 column 40"},
           Case{
               Reply::json(200, R"({"version":"1","manifest":"m"} {})"),
               "read the stable channel for t1: decode " + url + ": trailing characters at line 1 column 32"},
           Case{Reply::json(200, R"({"version":"1","manifest":"m","platform":"windows/x86_64"})"),
                "the stable channel for t1 points at a windows/x86_64 release; this is linux/x86_64"},
           Case{Reply::json(200, R"({"schema":3,"version":"1","manifest":"m"})"),
                "this channel pointer is schema 3; this launcher understands up to 1. Update the launcher."},
       }) {
    service.on("GET", platform_file, c.reply);
    Error e = failure();
    EXPECT_EQ(e.text(), c.text);
    // None of these may pass for Missing, because the file is there or its state is unknown.
    EXPECT_FALSE(e.is(ErrorKind::Missing)) << c.text;
    EXPECT_EQ(asked(), (std::vector<std::string>{request, platform_file})) << c.text;
  }
}

TEST_F(FetchChannelPointer, NamesAreOneEncodedSegmentAndMessagesUseThemAsGiven) {
  // A prefix is registered because the encoded names are part of the path. The body is not JSON,
  // yet the marker in it is still found.
  service.on_prefix("GET", "/v1/titles/", Reply::json(404, "unknown_title"));
  Error e = failure("a b", "be/ta");
  EXPECT_EQ(e.text(),
            "read the be/ta channel for a b: " + service.url("/content/titles/a%20b/channels/be%2Fta.json") +
                " is not in the bucket");
  // "a b" becomes a%20b and "be/ta" becomes be%2Fta, so the slash in a channel name cannot add a
  // path level; the error text above keeps both names as the caller gave them.
  EXPECT_EQ(asked(), (std::vector<std::string>{"/v1/titles/a%20b/channels/be%2Fta?platform=linux%2Fx86_64",
                                               "/content/titles/a%20b/channels/be%2Fta/linux-x86_64.json",
                                               "/content/titles/a%20b/channels/be%2Fta.json"}));
}

TEST_F(FetchChannelPointer, NamesThatCannotBeOneSegmentAreRefusedBeforeAnyRequest) {
  // Percent-encoding cannot help with these: an empty name leaves no segment, and "." and ".." are
  // resolved as path steps by URL rules. They are refused in either position, title or channel.
  for (const char* name : {"", ".", ".."}) {
    EXPECT_EQ(
        failure(name, "stable").text(),
        fmt::format("read the stable channel for {}: \"{}\" cannot be used as one segment of a URL path",
                    name, name));
    EXPECT_EQ(failure("t1", name).text(),
              fmt::format("read the {} channel for t1: \"{}\" cannot be used as one segment of a URL path",
                          name, name));
  }
  // Covers all six failures above, since nothing cleared the record in between.
  EXPECT_TRUE(asked().empty());
}

}  // namespace
}  // namespace vexo::content
