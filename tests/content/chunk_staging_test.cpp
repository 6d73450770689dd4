#include "content/chunk_staging.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/async/runtime.hpp"
#include "support/error.hpp"
#include "support/fs.hpp"
#include "support/log.hpp"
#include "tests/content/chunk_rig.hpp"
#include "tests/support/temp_dir.hpp"

namespace vexo::content {
namespace {

using namespace std::chrono_literals;
using testkit::ContentRig;
using testkit::StoredChunk;
using vexo::testkit::FakeService;
using vexo::testkit::RecordedRequest;
using vexo::testkit::Reply;

// A file being assembled: its chunks on the fake content network under /cfg, its staging file in a
// temporary folder, and a consumer that collects the stream's results as they come.
struct Assembly {
  explicit Assembly(std::size_t chunks) {
    for (std::size_t i = 0; i < chunks; ++i) {
      parts.emplace_back(1000 + 97 * i, static_cast<std::uint32_t>(i + 10),
                         i % 2 == 0 ? Compression::Zstd : Compression::None);
      file.chunks.push_back(parts.back().chunk);
      file.size += parts.back().chunk.size;
    }
    auto opened = StagingFile::open(dir / "staging");
    opened.resize(file.size);
    staging = std::make_shared<async::Mutex<StagingFile>>(std::move(opened));
  }

  std::string whole() const {
    std::string out;
    for (const auto& p : parts) out += p.bytes;
    return out;
  }
  std::string staged() const { return fs::read_file(dir / "staging"); }
  std::string route(std::size_t i) const { return "/cfg/" + parts[i].path; }
  // The chunk a request was for.
  std::size_t chunk_of(const RecordedRequest& r) const {
    for (std::size_t i = 0; i < parts.size(); ++i)
      if (r.path == route(i)) return i;
    ADD_FAILURE() << "a request for " << r.path;
    return parts.size();
  }
  // Serves every chunk, each reply held back until the test lets its flag go.
  std::vector<std::shared_ptr<std::atomic<bool>>> serve_held() {
    std::vector<std::shared_ptr<std::atomic<bool>>> holds;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      Reply reply = Reply::text(200, parts[i].stored);
      reply.hold = std::make_shared<std::atomic<bool>>(false);
      holds.push_back(reply.hold);
      service.on("GET", route(i), reply);
    }
    return holds;
  }
  std::vector<std::size_t> requested() const {
    std::vector<std::size_t> out;
    for (const auto& r : service.requests()) out.push_back(chunk_of(r));
    return out;
  }

  ChunkStream stream(std::vector<PendingChunk> pending, std::shared_ptr<const LocalCopies> copies = nullptr) {
    return fetch_chunks(std::move(pending), rig.content, cancel, std::move(copies), staging, runtime);
  }

  // Takes results until the stream ends or fails.
  boost::asio::awaitable<void> consume(ChunkStream stream) {
    try {
      for (;;) {
        auto done = co_await stream.next();
        if (!done) break;
        results.push_back(*done);
      }
    } catch (const Error& e) {
      failure = e;
    }
  }

  std::vector<std::uint64_t> indices() const {
    std::vector<std::uint64_t> out;
    for (const auto& r : results) out.push_back(r.index);
    return out;
  }

  testkit::TempDir dir;
  FakeService service;
  ContentRig rig{service.base_url(), service.url("/cfg")};
  async::Runtime runtime{{.worker_threads = 2, .blocking_threads = 2}};
  std::vector<StoredChunk> parts;
  File file{.path = "game.pak"};
  std::shared_ptr<async::Mutex<StagingFile>> staging;
  async::CancelFlag cancel;
  std::vector<ChunkDone> results;
  std::optional<Error> failure;
};

TEST(PendingChunks, SkipTheDoneOnesAndKeepEveryOffset) {
  File file;
  for (std::uint64_t size : {5, 7, 11, 13}) file.chunks.push_back({std::string(64, 'a'), size, size + 1, {}});
  std::vector<std::uint64_t> indices, offsets;
  for (const auto& p : pending_chunks(file, {1, 2})) {
    indices.push_back(p.index);
    offsets.push_back(p.offset);
    EXPECT_EQ(p.stored_size, p.size + 1);
  }
  EXPECT_EQ(indices, (std::vector<std::uint64_t>{0, 3}));
  EXPECT_EQ(offsets, (std::vector<std::uint64_t>{0, 23}));
  EXPECT_TRUE(pending_chunks(file, {0, 1, 2, 3}).empty());
}

TEST(FetchChunks, SixInFlightAndResultsInTheOrderTheyFinish) {
  Assembly f(8);
  auto holds = f.serve_held();
  auto consumer = f.rig.start(f.consume(f.stream(pending_chunks(f.file, {}))));

  f.rig.pump_until([&] { return f.service.request_count() == 6; });
  auto first = f.requested();
  std::sort(first.begin(), first.end());
  EXPECT_EQ(first, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5}));
  // Nothing finishes while every reply is held, so nothing else may start.
  const auto look_until = std::chrono::steady_clock::now() + 50ms;
  f.rig.pump_until([&] { return std::chrono::steady_clock::now() > look_until; });
  EXPECT_EQ(f.service.request_count(), 6u);

  const std::vector<std::size_t> release = {4, 1, 6, 0, 7, 2, 5, 3};
  for (std::size_t n = 0; n < release.size(); ++n) {
    holds[release[n]]->store(true);
    f.rig.pump_until([&] { return f.results.size() == n + 1; });
    EXPECT_EQ(f.results.back().index, release[n]);
    if (n < 2) {
      // Each finished chunk makes room for the next one in list order.
      f.rig.pump_until([&] { return f.service.request_count() == 7 + n; });
      EXPECT_EQ(f.requested().back(), 6 + n);
    }
  }
  f.rig.pump_until([&] { return consumer->finished; });
  EXPECT_FALSE(f.failure) << f.failure->text();
  EXPECT_EQ(f.indices(), (std::vector<std::uint64_t>(release.begin(), release.end())));
  for (const auto& r : f.results) {
    EXPECT_EQ(r.bytes, std::max(f.parts[r.index].chunk.size, f.parts[r.index].chunk.stored_size));
    EXPECT_FALSE(r.reused);
  }
  EXPECT_EQ(f.staged(), f.whole());
  EXPECT_EQ(f.service.request_count(), 8u);
  // The room of each chunk in place came back for the next one.
  EXPECT_EQ(f.rig.content->chunk_buffers->kept(), 6u);
}

// A consumer that is busy with a result (its journal) holds back the chunk that would take its place
// when it says so as it takes it; otherwise that one chunk starts at once. Either way, results it has
// not taken yet keep their places.
TEST(FetchChunks, WhileTheConsumerIsBusyWithAResultOnlyItsOwnPlaceMayBeGiven) {
  for (const bool refill : {false, true}) {
    SCOPED_TRACE(refill ? "the place given as the result is taken" : "the place held back");
    Assembly f(8);
    for (std::size_t i = 0; i < f.parts.size(); ++i)
      f.service.on("GET", f.route(i), Reply::text(200, f.parts[i].stored));
    // Takes one result, then is busy (a pause on the manual clock) before it asks for the next.
    auto busy = [&](ChunkStream stream) -> boost::asio::awaitable<void> {
      for (;;) {
        auto done = co_await stream.next(refill || !f.results.empty());
        if (!done) break;
        f.results.push_back(*done);
        if (f.results.size() == 1) {
          co_await f.rig.clock.sleep_for(1s);
        }
      }
    };
    auto consumer = f.rig.start(busy(f.stream(pending_chunks(f.file, {}))));

    // The first six all finish while the consumer is busy; of them only the one taken may have
    // its place given meanwhile.
    f.rig.pump_until([&] {
      const std::string staged = f.staged();
      std::size_t offset = 0;
      for (std::size_t i = 0; i < 6; ++i) {
        if (staged.compare(offset, f.parts[i].bytes.size(), f.parts[i].bytes) != 0) return false;
        offset += f.parts[i].bytes.size();
      }
      return f.rig.clock.sleepers() > 0 && f.service.request_count() >= (refill ? 7u : 6u);
    });
    const auto look_until = std::chrono::steady_clock::now() + 50ms;
    f.rig.pump_until([&] { return std::chrono::steady_clock::now() > look_until; });
    auto asked = f.requested();
    std::sort(asked.begin(), asked.end());
    std::vector<std::size_t> expected = {0, 1, 2, 3, 4, 5};
    if (refill) expected.push_back(6);
    EXPECT_EQ(asked, expected);

    f.rig.clock.advance(1s);
    f.rig.pump_until([&] { return consumer->finished; });
    EXPECT_EQ(f.results.size(), 8u);
    EXPECT_EQ(f.staged(), f.whole());
    EXPECT_EQ(f.service.request_count(), 8u);
  }
}

TEST(FetchChunks, OnlyThePendingChunksAreFetchedAndNothingForAnEmptyList) {
  Assembly f(4);
  for (std::size_t i = 0; i < f.parts.size(); ++i)
    f.service.on("GET", f.route(i), Reply::text(200, f.parts[i].stored));
  f.rig.run(f.consume(f.stream(pending_chunks(f.file, {0, 1, 2, 3}))));
  EXPECT_TRUE(f.results.empty());
  EXPECT_EQ(f.service.request_count(), 0u);

  f.rig.run(f.consume(f.stream(pending_chunks(f.file, {1, 3}))));
  std::vector<std::size_t> asked = f.requested();
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(asked, (std::vector<std::size_t>{0, 2}));
  const std::string staged = f.staged();
  const std::uint64_t second = f.parts[0].bytes.size() + f.parts[1].bytes.size();
  EXPECT_EQ(staged.substr(0, f.parts[0].bytes.size()), f.parts[0].bytes);
  EXPECT_EQ(staged.substr(second, f.parts[2].bytes.size()), f.parts[2].bytes);
  // The chunks the journal lists were left as they were: zero, as sized.
  EXPECT_EQ(staged.substr(f.parts[0].bytes.size(), f.parts[1].bytes.size()),
            std::string(f.parts[1].bytes.size(), '\0'));
}

TEST(FetchChunks, LocalCopiesServeWithoutARequestAndAMismatchIsFetched) {
  Assembly f(4);
  for (std::size_t i = 0; i < f.parts.size(); ++i)
    f.service.on("GET", f.route(i), Reply::text(200, f.parts[i].stored));
  // The installed release holds chunk 0 at an odd offset and chunk 3 only in name; chunk 1's copy has
  // another length and points at no file at all.
  const auto installed = f.dir / "installed.pak";
  fs::write_atomic(installed, "head" + f.parts[0].bytes + std::string(f.parts[3].bytes.size(), 'z'));
  auto copies = std::make_shared<LocalCopies>();
  (*copies)[f.parts[0].chunk.hash] = {installed, 4, f.parts[0].bytes.size()};
  (*copies)[f.parts[1].chunk.hash] = {f.dir / "gone", 0, f.parts[1].bytes.size() + 1};
  (*copies)[f.parts[3].chunk.hash] = {installed, 4 + f.parts[0].bytes.size(), f.parts[3].bytes.size()};

  log::Capture capture;
  f.rig.run(f.consume(f.stream(pending_chunks(f.file, {}), copies)));
  EXPECT_FALSE(f.failure) << f.failure->text();
  EXPECT_EQ(f.staged(), f.whole());

  std::vector<std::size_t> asked = f.requested();
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(asked, (std::vector<std::size_t>{1, 2, 3}));
  std::vector<ChunkDone> results = f.results;
  std::sort(results.begin(), results.end(), [](auto& a, auto& b) { return a.index < b.index; });
  ASSERT_EQ(results.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(results[i],
              (ChunkDone{i, std::max(f.parts[i].chunk.size, f.parts[i].chunk.stored_size), i == 0}));
  }

  std::set<std::pair<std::string, std::string>> logged;
  for (const auto& e :
       capture.find("a local copy did not match; fetching it instead", log::target::library)) {
    EXPECT_EQ(e.level, log::Level::Debug);
    logged.insert({e.field("chunk").value_or("?"), e.field("err").value_or("?")});
  }
  EXPECT_EQ(logged, (std::set<std::pair<std::string, std::string>>{
                        {f.parts[1].chunk.hash.substr(0, 12), "local copy is the wrong length"},
                        {f.parts[3].chunk.hash.substr(0, 12),
                         "local copy does not hash to the chunk it is supposed to be"}}));
}

TEST(FetchChunks, CancelEndsTheFileAtTheNextStartAndDropsWhatStillRuns) {
  Assembly f(8);
  auto holds = f.serve_held();
  // Chunk 0 stalls for good once it has started to arrive.
  Reply stalled = Reply::text(200, f.parts[0].stored);
  stalled.stall_after = 10;
  f.service.on("GET", f.route(0), stalled);

  auto consumer = f.rig.start(f.consume(f.stream(pending_chunks(f.file, {}))));
  f.rig.pump_until([&] { return f.service.request_count() == 6; });
  f.cancel.cancel();
  // A chunk already running still finishes; the one that starts in its place fails at once.
  holds[2]->store(true);
  f.rig.pump_until([&] { return consumer->finished; });
  EXPECT_EQ(f.indices(), std::vector<std::uint64_t>{2});
  ASSERT_TRUE(f.failure);
  EXPECT_EQ(f.failure->text(), "cancelled");
  EXPECT_TRUE(f.failure->is(ErrorKind::Cancelled));
  EXPECT_EQ(f.service.request_count(), 6u);

  // Every dropped task lets go of the staging file without waiting for its reply, the stalled one
  // included, and with the clock standing still.
  f.rig.pump_until([&] { return f.staging.use_count() == 1; });
  EXPECT_EQ(f.rig.clock.sleepers(), 0u);
}

TEST(FetchChunks, TheFirstFailureEndsTheFileAndNothingStartsAfterIt) {
  Assembly f(8);
  for (std::size_t i = 1; i < f.parts.size(); ++i) {
    Reply reply = Reply::text(200, f.parts[i].stored);
    reply.hold = std::make_shared<std::atomic<bool>>(false);  // never let go
    f.service.on("GET", f.route(i), reply);
  }
  // Chunk 0 is missing; its attempts and pauses run while the others are held.
  auto consumer = f.rig.start(f.consume(f.stream(pending_chunks(f.file, {}))));
  while (!consumer->finished) {
    f.rig.pump_until([&] { return consumer->finished || f.rig.clock.sleepers() > 0; });
    if (!consumer->finished) f.rig.clock.advance(100ms);
  }
  ASSERT_TRUE(f.failure);
  EXPECT_EQ(f.failure->text(), f.service.url(f.route(0)) + " is not in the bucket");
  EXPECT_TRUE(f.results.empty());
  f.rig.pump_until([&] { return f.staging.use_count() == 1; });
  std::size_t chunk0 = 0;
  for (std::size_t i : f.requested()) {
    EXPECT_LT(i, 6u);
    chunk0 += i == 0;
  }
  EXPECT_EQ(chunk0, 4u);
}

TEST(FetchChunks, AHashThatCanNeverMatchIsRefusedBeforeTheLocalCopyOrAnyRequest) {
  Assembly f(1);
  f.file.chunks[0].hash[0] = 'A';
  const auto installed = f.dir / "installed.pak";
  fs::write_atomic(installed, f.parts[0].bytes);
  auto copies = std::make_shared<LocalCopies>();
  (*copies)[f.file.chunks[0].hash] = {installed, 0, f.parts[0].bytes.size()};
  log::Capture capture;
  f.rig.run(f.consume(f.stream(pending_chunks(f.file, {}), copies)));
  ASSERT_TRUE(f.failure);
  EXPECT_EQ(f.failure->text(), fmt::format("the chunk hash \"{}\" is not 64 lowercase hexadecimal digits",
                                           f.file.chunks[0].hash.substr(0, 12)));
  EXPECT_TRUE(capture.events().empty());
  EXPECT_EQ(f.service.request_count(), 0u);
  EXPECT_EQ(f.staged(), std::string(f.parts[0].bytes.size(), '\0'));
}

TEST(FetchChunks, AWriteFailureIsTheChunksErrorAsTheSystemWordsIt) {
  Assembly f(1);
  f.service.on("GET", f.route(0), Reply::text(200, f.parts[0].stored));
  // A staging file opened for reading only cannot be written.
  const int fd = ::open((f.dir / "staging").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  f.staging = std::make_shared<async::Mutex<StagingFile>>(StagingFile(UniqueFd(fd)));
  f.rig.run(f.consume(f.stream(pending_chunks(f.file, {}))));
  ASSERT_TRUE(f.failure);
  EXPECT_EQ(f.failure->chain(), std::vector<std::string>{"Bad file descriptor"});
}

}  // namespace
}  // namespace vexo::content
