#include "content/manifest.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/crypto.hpp"
#include "support/error.hpp"
#include "support/http/client.hpp"
#include "support/json/json.hpp"
#include "tests/content/content_rig.hpp"
#include "tests/support/error_of.hpp"
#include "tests/support/fake_service.hpp"

namespace vexo::content {
namespace {

using vexo::testkit::FakeService;
using vexo::testkit::Reply;

const std::string hash_a(64, 'a');
const std::string hash_b(64, 'b');

// Compact and in declared key order, so a read and a write give these bytes back.
const std::string full_manifest =
    R"({"schema":1,"title":"t1","version":"1.0","created_at":"2024-05-01","platform":"linux/x86_64",)"
    R"("executable":"bin/game","args":["--fast"],"total_size":10,"download_size":7,"files":[)"
    R"({"path":"bin/game","size":10,"sha256":")" +
    hash_b + R"(","executable":true,"chunks":[)" + R"({"hash":")" + hash_a +
    R"(","size":6,"stored_size":3,"compression":"zstd"},)" + R"({"hash":")" + hash_b +
    R"(","size":4,"stored_size":4,"compression":"none"}]}]})";

ChannelPointer pointer_for(std::string_view body, std::string manifest = "m/1.0.json") {
  ChannelPointer p;
  p.title = "t1";
  p.channel = "stable";
  p.version = "1.0";
  p.manifest = std::move(manifest);
  p.manifest_sha256 = crypto::sha256_hex(body);
  return p;
}

using testkit::error_of;

TEST(ReadManifest, EveryFieldReadsAndWritesBackUnchanged) {
  Manifest m = read_manifest(full_manifest, pointer_for(full_manifest));
  EXPECT_EQ(json::write_compact(m), full_manifest);
  ASSERT_EQ(m.files.size(), 1u);
  ASSERT_EQ(m.files[0].chunks.size(), 2u);
  EXPECT_EQ(m.files[0].chunks[0].compression, Compression::Zstd);
  EXPECT_EQ(m.files[0].chunks[1].compression, Compression::None);
}

TEST(ReadManifest, ArrayFormsOfEveryRecord) {
  const std::string body = R"([1,"t1","1.0","","","bin/game",["--fast"],10,7,[["bin/game",10,"",true,[[")" +
                           hash_a + R"(",6,3,"zstd"],[")" + hash_b + R"(",4]]]]])";
  Manifest m = read_manifest(body, pointer_for(body));
  EXPECT_EQ(
      json::write_compact(m),
      R"({"schema":1,"title":"t1","version":"1.0","created_at":"","platform":"","executable":"bin/game",)"
      R"("args":["--fast"],"total_size":10,"download_size":7,"files":[{"path":"bin/game","size":10,)"
      R"("sha256":"","executable":true,"chunks":[{"hash":")" +
          hash_a + R"(","size":6,"stored_size":3,"compression":"zstd"},{"hash":")" + hash_b +
          R"(","size":4,"stored_size":0,"compression":"none"}]}]})");
}

TEST(ReadManifest, DefaultsAndSkippedKeys) {
  const std::string body =
      R"({"title":"t1","files":[{"path":"a","mode":"0755","size":4,"chunks":[{"hash":")" + hash_a +
      R"(","size":4}]},{"path":"empty"}]})";
  Manifest m = read_manifest(body, {});
  EXPECT_EQ(m.schema, 0u);
  EXPECT_EQ(m.platform, "");
  ASSERT_EQ(m.files.size(), 2u);
  EXPECT_EQ(m.files[0].chunks[0].compression, Compression::None);
  EXPECT_TRUE(m.files[1].chunks.empty());
  EXPECT_TRUE(read_manifest("{}", {}).files.empty());
}

TEST(ReadManifest, TheDigestIsOfTheBodyAsReceivedInLowercase) {
  const std::string body = R"({"title":"other","version":"9"})";
  EXPECT_NO_THROW(read_manifest(body, pointer_for(body)));
  ChannelPointer empty_digest = pointer_for(body);
  empty_digest.manifest_sha256.clear();
  EXPECT_NO_THROW(read_manifest("{ }", empty_digest));

  ChannelPointer upper = pointer_for(body);
  for (char& c : upper.manifest_sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const char* mismatch = "the manifest for t1 1.0 does not match what the stable channel says it should be";
  for (const auto& [text, pointer] : std::vector<std::pair<std::string, ChannelPointer>>{
           {body, upper},
           {R"({"title":"other", "version":"9"})", pointer_for(body)},
           {body + "\n", pointer_for(body)}}) {
    EXPECT_EQ(error_of([&] { read_manifest(text, pointer); }).chain(), std::vector<std::string>{mismatch})
        << text;
  }
}

TEST(ReadManifest, DecodingIsStrict) {
  const std::string chunk = R"({"hash":")" + hash_a + R"(","size":4)";
  struct Case {
    std::string body;
    std::string reason;
  };
  for (const Case& c : {
           Case{"{} {}", "trailing characters at line 1 column 4"},
           Case{"", "EOF while parsing a value at line 1 column 0"},
           Case{"null", "invalid type: null, expected struct Manifest at line 1 column 4"},
           Case{R"({"title":"a","title":"b"})", "duplicate field `title` at line 1 column 21"},
           Case{R"({"files":[{"path":"a","size":4,"chunks":[)" + chunk + R"(,"size":4}]}]})",
                "files[0].chunks[0]: duplicate field `size` at line 1 column 132"},
           Case{R"({"files":[{"path":"a","size":4,"chunks":[)" + chunk + R"(,"compression":"gzip"}]}]})",
                "files[0].chunks[0].compression: unknown variant `gzip`, expected one of `none`, `zstd` at "
                "line 1 "
                "column 145"},
           Case{R"({"version":null})", "version: invalid type: null, expected a string at line 1 column 15"},
           Case{R"({"total_size":-1})",
                "total_size: invalid value: integer `-1`, expected u64 at line 1 column 16"},
           Case{R"({"schema":4294967296})",
                "schema: invalid value: integer `4294967296`, expected u32 at line 1 column 20"},
           Case{R"({"files":[{"executable":"yes"}]})",
                "files[0].executable: invalid type: string \"yes\", expected a boolean at line 1 column 29"},
           Case{R"({"args":"--fast"})",
                "args: invalid type: string \"--fast\", expected a sequence at line 1 column 16"},
           Case{R"([0,"","","","","",[],0,0,[],1])", "trailing characters at line 1 column 28"},
       }) {
    EXPECT_EQ(error_of([&] { read_manifest(c.body, {}); }).chain(),
              (std::vector<std::string>{"decode the release manifest", c.reason}))
        << c.body;
  }
}

TEST(ReadManifest, SchemaPlatformAndFileSizesAreChecked) {
  for (const char* ok : {R"({"schema":0})", R"({"schema":1})", R"({"platform":""})",
                         R"({"platform":"linux/x86_64"})", R"({"files":[{"path":"zero"}]})"}) {
    EXPECT_NO_THROW(read_manifest(ok, {})) << ok;
  }
  struct Case {
    std::string body;
    std::string text;
  };
  for (const Case& c : {
           Case{R"({"schema":2})",
                "this manifest is schema 2; this launcher understands up to 1. Update the launcher."},
           Case{R"({"title":"t2","version":"3","platform":"windows/x86_64"})",
                "t2 3 was built for windows/x86_64; this is linux/x86_64"},
           Case{R"({"platform":"Linux/x86_64"})", "  was built for Linux/x86_64; this is linux/x86_64"},
           Case{R"({"title":"t1","version":"1","files":[{"path":"a","size":9,"chunks":[{"hash":")" + hash_a +
                    R"(","size":4},{"hash":")" + hash_b + R"(","size":4}]}]})",
                "a in t1 1 is 9 bytes, but its chunks add up to 8"},
           Case{R"({"title":"t1","version":"1","files":[{"path":"b","size":1}]})",
                "b in t1 1 is 1 bytes, but its chunks add up to 0"},
           Case{R"({"title":"t1","version":"1","files":[{"path":"c","size":1,"chunks":[{"hash":")" + hash_a +
                    R"(","size":18446744073709551615},{"hash":")" + hash_b + R"(","size":2}]}]})",
                "c in t1 1 is 1 bytes, but its chunks add up to more than 18446744073709551615"},
       }) {
    EXPECT_EQ(error_of([&] { read_manifest(c.body, {}); }).chain(), std::vector<std::string>{c.text})
        << c.body;
  }
}

class FetchManifest : public ::testing::Test {
 protected:
  Manifest fetch(ChannelPointer pointer) { return rig.run(fetch_manifest(*rig.content, std::move(pointer))); }

  FakeService service;
  testkit::ContentRig rig{service.base_url(), service.url("/content")};
};

TEST_F(FetchManifest, ReadsTheNamedManifestRelativeOrAbsolute) {
  service.on("GET", "/content/m/1.0.json", Reply::json(200, full_manifest));
  service.on("GET", "/elsewhere/m.json", Reply::json(200, full_manifest));
  EXPECT_EQ(json::write_compact(fetch(pointer_for(full_manifest, "/m/1.0.json"))), full_manifest);
  EXPECT_EQ(json::write_compact(fetch(pointer_for(full_manifest, service.url("/elsewhere/m.json")))),
            full_manifest);
  ASSERT_EQ(service.request_count(), 2u);
  EXPECT_EQ(service.requests()[0].target, "/content/m/1.0.json");
  EXPECT_EQ(service.requests()[1].target, "/elsewhere/m.json");
}

TEST_F(FetchManifest, FailuresCarryThePointersTitleAndVersion) {
  const std::string url = service.url("/content/m/1.0.json");
  Error missing = error_of([&] { fetch(pointer_for(full_manifest)); });
  EXPECT_EQ(missing.text(), "read the manifest for t1 1.0: " + url + " is not in the bucket");
  EXPECT_TRUE(missing.is(ErrorKind::Missing));

  service.on("GET", "/content/m/1.0.json", Reply::json(503, full_manifest));
  EXPECT_EQ(error_of([&] { fetch(pointer_for(full_manifest)); }).text(),
            "read the manifest for t1 1.0: GET " + url + ": HTTP 503");

  service.on("GET", "/content/m/1.0.json", Reply::json(200, full_manifest + " "));
  EXPECT_EQ(error_of([&] { fetch(pointer_for(full_manifest)); }).text(),
            "the manifest for t1 1.0 does not match what the stable channel says it should be");
}

// A release of 400 GiB in 4 MiB chunks, as a publisher writes it: 100 files of 4 GiB, more than
// 12 MiB of manifest.
TEST_F(FetchManifest, TheReleaseOfALargeTitleIsRead) {
  constexpr std::uint64_t chunk_size = std::uint64_t{4} << 20;
  constexpr std::size_t files = 100;
  constexpr std::size_t chunks_per_file = 1024;
  std::string body = R"({"schema":1,"title":"t1","version":"1.0","files":[)";
  for (std::size_t f = 0; f < files; ++f) {
    if (f > 0) body += ',';
    body += fmt::format(R"({{"path":"data/{}.pak","size":{},"sha256":"{}","chunks":[)", f,
                        chunks_per_file * chunk_size, hash_a);
    for (std::size_t c = 0; c < chunks_per_file; ++c) {
      if (c > 0) body += ',';
      body += fmt::format(R"({{"hash":"{:064x}","size":{},"stored_size":{},"compression":"zstd"}})",
                          f * chunks_per_file + c, chunk_size, chunk_size - c);
    }
    body += "]}";
  }
  body += "]}";
  ASSERT_GT(body.size(), std::size_t{12} << 20);
  service.on("GET", "/content/m/1.0.json", Reply::json(200, body));

  const Manifest manifest = fetch(pointer_for(body));
  ASSERT_EQ(manifest.files.size(), files);
  EXPECT_EQ(manifest.files[99].path, "data/99.pak");
  ASSERT_EQ(manifest.files[99].chunks.size(), chunks_per_file);
  EXPECT_EQ(manifest.files[99].chunks.back().hash, fmt::format("{:064x}", files * chunks_per_file - 1));
  EXPECT_EQ(manifest.files[99].chunks.back().stored_size, chunk_size - (chunks_per_file - 1));
  std::uint64_t total = 0;
  for (const File& file : manifest.files) total += file.size;
  EXPECT_EQ(total, std::uint64_t{400} << 30);
}

}  // namespace
}  // namespace vexo::content
