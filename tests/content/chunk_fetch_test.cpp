/*
 * Runs fetch_chunk and download_chunk against a fake HTTP service and compares the bytes, errors
 * and warnings they give with exact expectations. The fetch tests register a route per chunk and
 * start a log capture before the fetch. They then drive it through its retry pauses on a manual
 * clock, so arrival times can be compared to the millisecond. The download test runs single
 * attempts with no retry around them, which ties each fault to its own error text. Route handlers
 * count their calls to misbehave on the first request and serve properly on the second.
 */
#include "content/chunk_fetch.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "support/error.hpp"
#include "support/log.hpp"
#include "tests/content/chunk_rig.hpp"
#include "tests/support/error_of.hpp"

namespace vexo::content {
namespace {

using namespace std::chrono_literals;
using testkit::ArrivalTimes;
using testkit::ContentRig;
using testkit::endpoint_list_path;
using testkit::StoredChunk;
using vexo::testkit::FakeService;
using vexo::testkit::RecordedRequest;
using vexo::testkit::Reply;

using testkit::error_of;

// The cast to unsigned char matters: std::toupper has undefined behaviour for a negative value
// other than EOF, which a plain char can hold.
std::string upper_hex(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Every field is kept as the text the log holds, attempt number included, so a whole list of
// warnings can be compared in one EXPECT_EQ through the defaulted operator.
struct Warning {
  std::string chunk, attempt, base, err;
  bool operator==(const Warning&) const = default;
};

// Collects the failed attempts in the order the capture returns them. A field that is absent
// becomes "?", so it shows up as a mismatch in the caller's comparison instead of ending the test
// here.
std::vector<Warning> fetch_warnings(const log::Capture& capture) {
  std::vector<Warning> out;
  for (const auto& e : capture.find("chunk fetch failed", log::target::content)) {
    EXPECT_EQ(e.level, log::Level::Warn);
    out.push_back({e.field("chunk").value_or("?"), e.field("attempt").value_or("?"),
                   e.field("base").value_or("?"), e.field("err").value_or("?")});
  }
  return out;
}

// Three endpoints and four attempts: a, b, c, then a again. Each of the first three fails in a
// different way (HTTP status, length, hash), so the warnings also prove which check caught which
// reply.
TEST(FetchChunk, AttemptsGoRoundTheEndpointsWithGrowingPauses) {
  FakeService service;
  const std::string a = service.url("/a"), b = service.url("/b"), c = service.url("/c");
  // The list order sets the order of attempts, and the rig below must be given the built-in base
  // for the list to be used. With another base the list is not requested, as the next test checks.
  service.on("GET", endpoint_list_path,
             Reply::json(200, fmt::format(R"({{"endpoints":[{{"url":"{}"}},{{"url":"{}"}},{{"url":"{}"}}]}})",
                                          a, b, c)));
  ContentRig rig(service.base_url(), config::builtin_content_base());
  const StoredChunk s(30000, 1, Compression::Zstd);
  // Each wrong chunk trips one check. This one decodes to 20000 bytes where 30000 are stated, so
  // the length gives it away; the next has the right length but another seed, so only its hash can
  // differ.
  const StoredChunk shorter(20000, 1, Compression::Zstd);
  const StoredChunk other(30000, 2, Compression::Zstd);

  ArrivalTimes arrivals(rig.clock);
  int a_calls = 0;
  service.on("GET", "/a/" + s.path, [&](const RecordedRequest&) {
    arrivals.note();
    // The first call fails and later ones succeed, so endpoint a serves the fourth attempt after b
    // and c have failed.
    return ++a_calls == 1 ? Reply::text(500, "") : Reply::text(200, s.stored);
  });
  service.on("GET", "/b/" + s.path, [&](const RecordedRequest&) {
    arrivals.note();
    return Reply::text(200, shorter.stored);
  });
  service.on("GET", "/c/" + s.path, [&](const RecordedRequest&) {
    arrivals.note();
    return Reply::text(200, other.stored);
  });

  log::Capture capture;
  EXPECT_EQ(run_through_pauses(rig, fetch_chunk(*rig.content, s.chunk)), s.bytes);

  // The pauses grow by 400 ms each time: 400, 800 and 1200 ms, which puts the arrivals at 0, 400,
  // 400 + 800 = 1200 and 1200 + 1200 = 2400 ms.
  EXPECT_EQ(arrivals.times(), (std::vector<std::chrono::milliseconds>{0ms, 400ms, 1200ms, 2400ms}));
  const std::string id = s.chunk.hash.substr(0, 12);
  EXPECT_EQ(
      fetch_warnings(capture),
      (std::vector<Warning>{
          {id, "1", a, fmt::format("GET {}/{}: HTTP 500", a, s.path)},
          {id, "2", b, "chunk is 20000 bytes, the manifest says 30000"},
          {id, "3", c, fmt::format("chunk hashes to {}, expected {}", other.chunk.hash.substr(0, 12), id)},
      }));
  // The endpoint that served the chunk starts counting again; the others keep their failure.
  const auto state = rig.state();
  // An assertion that stops the test, because the lines below index the entries.
  ASSERT_EQ(state.entries.size(), 3u);
  EXPECT_EQ(state.entries[0].url, a);
  EXPECT_EQ(state.entries[0].failures, 0u);
  EXPECT_EQ(state.entries[1].failures, 1u);
  EXPECT_EQ(state.entries[2].failures, 1u);
}

// With a configured base there is nowhere else to go, so all four attempts hit the same URL. The
// error that comes out is the last attempt's own, unwrapped: its chain has a single entry and its
// kind is still Missing.
TEST(FetchChunk, FourFailuresOnTheConfiguredBaseEndWithTheLastErrorAfterAllPauses) {
  FakeService service;
  const std::string base = service.url("/cfg");
  ContentRig rig(service.base_url(), base);
  const StoredChunk s(1000, 3, Compression::None);
  ArrivalTimes arrivals(rig.clock);
  service.on("GET", "/cfg/" + s.path, [&](const RecordedRequest&) {
    arrivals.note();
    return Reply::text(404, "");
  });

  log::Capture capture;
  const auto start = rig.clock.now();
  const Error e = error_of([&] { run_through_pauses(rig, fetch_chunk(*rig.content, s.chunk)); });
  // The fourth failure is followed by a pause too. The last request arrives at 2400 ms and the
  // error only surfaces 1600 ms later: 400 + 800 + 1200 + 1600 = 4000.
  EXPECT_EQ(rig.clock.now() - start, 4000ms);
  EXPECT_EQ(e.chain(), std::vector<std::string>{fmt::format("{}/{} is not in the bucket", base, s.path)});
  EXPECT_TRUE(e.is(ErrorKind::Missing));

  EXPECT_EQ(arrivals.times(), (std::vector<std::chrono::milliseconds>{0ms, 400ms, 1200ms, 2400ms}));
  const auto warnings = fetch_warnings(capture);
  ASSERT_EQ(warnings.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(warnings[i].attempt, std::to_string(i + 1));
    EXPECT_EQ(warnings[i].base, base);
  }
  // The configured base is no endpoint: the list was never asked for.
  for (const auto& r : service.requests()) EXPECT_EQ(r.path, "/cfg/" + s.path);
}

// Only the first reply stops partway, so one warning and two calls show that the stall cost
// exactly one attempt. The warning quotes the timeout set on the rig, so the two numbers must
// change together.
TEST(FetchChunk, AStalledTransferFailsItsAttemptAndTheNextOneServes) {
  FakeService service;
  const std::string base = service.url("/cfg");
  ContentRig rig(service.base_url(), base);
  // Far above any gap of the second, whole transfer, even on a loaded machine.
  rig.content->stall_timeout = 2000ms;
  const StoredChunk s(200000, 4, Compression::Zstd);
  int calls = 0;
  service.on("GET", "/cfg/" + s.path, [&](const RecordedRequest&) {
    Reply reply = Reply::text(200, s.stored);
    if (++calls == 1) reply.stall_after = 100;
    return reply;
  });

  log::Capture capture;
  EXPECT_EQ(run_through_pauses(rig, fetch_chunk(*rig.content, s.chunk)), s.bytes);
  EXPECT_EQ(fetch_warnings(capture),
            (std::vector<Warning>{{s.chunk.hash.substr(0, 12), "1", base, "no data arrived for 2000 ms"}}));
  EXPECT_EQ(calls, 2);
}

// One byte every 2 s is half a byte per second against a minimum of 1000, so the rate bound has to
// end the first transfer. The error text repeats both values of minimum_rate, the 1000 bytes and
// the 3 seconds.
TEST(FetchChunk, ATransferThatTricklesIsEndedByTheRateBound) {
  FakeService service;
  const std::string base = service.url("/cfg");
  ContentRig rig(service.base_url(), base);
  // A byte every 2 s never trips the 30 s stall bound; it is far below the minimum rate.
  ASSERT_EQ(rig.content->stall_timeout, content_stall_timeout);
  rig.content->minimum_rate = {.bytes_per_second = 1000, .window = 3s};
  const StoredChunk s(200000, 4, Compression::Zstd);
  int calls = 0;
  service.on("GET", "/cfg/" + s.path, [&](const RecordedRequest&) {
    Reply reply = Reply::text(200, s.stored);
    if (++calls == 1) {
      reply.piece_size = 1;
      reply.piece_delay = 2000ms;
    }
    return reply;
  });

  log::Capture capture;
  EXPECT_EQ(run_through_pauses(rig, fetch_chunk(*rig.content, s.chunk)), s.bytes);
  const auto warnings = fetch_warnings(capture);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].attempt, "1");
  EXPECT_EQ(warnings[0].err, "Operation too slow. Less than 1000 bytes/sec transferred the last 3 seconds");
  EXPECT_EQ(calls, 2);
}

// Uses the built-in base on purpose: a fetch that got past the hash check would have to ask for
// the endpoint list first, and the request count at the end would show it.
TEST(FetchChunk, AHashThatCanNeverMatchIsRefusedBeforeAnyRequest) {
  FakeService service;
  service.on("GET", endpoint_list_path, Reply::json(200, R"({"endpoints":[]})"));
  ContentRig rig(service.base_url(), config::builtin_content_base());
  const std::string digest = crypto::sha256_hex("x");
  struct Case {
    std::string hash;
    std::string shown;
  };
  // The hash is shown cut to 12 characters, not bytes. In the last case é counts as one, the stray
  // 0xFF becomes one replacement character, and ten digits fill the rest: 12 characters in 15
  // bytes. That case and the "../../" one are 64 bytes long, so length alone would not refuse
  // them.
  for (const Case& c : {
           Case{upper_hex(digest), upper_hex(digest).substr(0, 12)},
           Case{digest.substr(0, 63), digest.substr(0, 12)},
           Case{digest + "0", digest.substr(0, 12)},
           Case{"../../" + digest.substr(6), "../../" + digest.substr(6, 6)},
           Case{"", ""},
           Case{"\xC3\xA9\xFF" + digest.substr(3), "\xC3\xA9\xEF\xBF\xBD" + digest.substr(3, 10)},
       }) {
    // A fresh capture for each case, so an event from one hash cannot be blamed on the next. No
    // events means no attempt was logged as failed.
    log::Capture capture;
    const Chunk chunk{c.hash, 1, 1, Compression::Zstd};
    const Error e = error_of([&] { rig.run(fetch_chunk(*rig.content, chunk)); });
    EXPECT_EQ(e.text(), fmt::format("the chunk hash \"{}\" is not 64 lowercase hexadecimal digits", c.shown));
    EXPECT_TRUE(capture.events().empty()) << c.hash;
  }
  EXPECT_EQ(rig.clock.sleepers(), 0u);
  EXPECT_EQ(service.request_count(), 0u);
}

// Sends the body in 64 KiB pieces without stating its length up front, so a limit can only be
// noticed while the body is arriving.
Reply chunked_reply(std::string body) {
  Reply reply = Reply::text(200, std::move(body));
  reply.chunked = true;
  reply.piece_size = 64 * 1024;
  return reply;
}

// One route is registered anew for each case, since several cases share a hash; the reply set last
// has to be the one served.
TEST(DownloadChunk, EachFaultOfOneAttempt) {
  FakeService service;
  const std::string base = service.url("/cfg");
  ContentRig rig(service.base_url(), base);
  const StoredChunk plain(3000, 5, Compression::None);
  // Same size and seed as the plain chunk, hence the same bytes and hash; only the stored form
  // differs.
  const StoredChunk packed(3000, 5, Compression::Zstd);
  const StoredChunk other(3000, 6, Compression::None);
  struct Case {
    const char* name;
    Chunk chunk;
    Reply reply;
    // Holds a format string: a {} in it is filled with the URL when the case runs. Entries already
    // built with fmt::format write {{}} so that a {} is left for that second pass.
    std::string text;  // empty: the chunk's bytes come back
  };
  Chunk wrong_stored_size = plain.chunk;
  wrong_stored_size.stored_size = 7;
  // Gives a body limit of 2^20 + 10 = 1048586 bytes. The two oversized bodies are 2^20 + 11, one
  // byte past it, and fail on the limit before size or hash is looked at.
  Chunk small = plain.chunk;
  small.size = 10;
  small.stored_size = 0;
  const std::vector<Case> cases = {
      {"stored", plain.chunk, Reply::text(200, plain.stored), ""},
      {"zstd", packed.chunk, Reply::text(200, packed.stored), ""},
      {"stored size never compared", wrong_stored_size, Reply::text(200, plain.stored), ""},
      {"refused", plain.chunk, Reply::text(503, "busy"), "GET {}: HTTP 503"},
      {"missing", plain.chunk, Reply::text(404, ""), "{} is not in the bucket"},
      {"short", plain.chunk, Reply::text(200, plain.stored.substr(0, 2999)),
       "chunk is 2999 bytes, the manifest says 3000"},
      {"long", plain.chunk, Reply::text(200, plain.stored + "x"),
       "chunk is 3001 bytes, the manifest says 3000"},
      {"decodes past the size", packed.chunk, Reply::text(200, test_support::zero_bomb(1)),
       "chunk is more than 3000 bytes, the manifest says 3000"},
      {"not zstd", packed.chunk, Reply::text(200, plain.stored),
       "decompress the chunk: Unknown frame descriptor"},
      {"other bytes", plain.chunk, Reply::text(200, other.stored),
       fmt::format("chunk hashes to {}, expected {}", other.chunk.hash.substr(0, 12),
                   plain.chunk.hash.substr(0, 12))},
      {"declared body past the cap", small, Reply::text(200, std::string((1u << 20) + 11, 'x')),
       fmt::format("GET {{}}: the reply body is larger than the limit of {} bytes", (1u << 20) + 10)},
      {"body growing past the cap", small, chunked_reply(std::string((1u << 20) + 11, 'x')),
       fmt::format("the reply body is larger than the limit of {} bytes", (1u << 20) + 10)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service.on("GET", "/cfg/" + c.chunk.hash, c.reply);
    const std::string url = service.url("/cfg/" + c.chunk.hash);
    if (c.text.empty()) {
      EXPECT_EQ(rig.run(download_chunk(*rig.content, base, url, c.chunk)),
                c.chunk.compression == Compression::Zstd ? packed.bytes : plain.bytes);
    } else {
      // The text is only known at run time, hence fmt::runtime. Texts without a {} simply ignore
      // the URL argument.
      EXPECT_EQ(error_of([&] { rig.run(download_chunk(*rig.content, base, url, c.chunk)); }).text(),
                fmt::format(fmt::runtime(c.text), url));
    }
  }
}

}  // namespace
}  // namespace vexo::content
