#include "content/chunk_staging.hpp"

#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <exception>
#include <mutex>
#include <utility>

#include "content/chunk_fetch.hpp"
#include "support/async/channel.hpp"
#include "support/async/task_group.hpp"
#include "support/error.hpp"
#include "support/log.hpp"

namespace vexo::content {

namespace asio = boost::asio;

std::vector<PendingChunk> pending_chunks(const File& file, const std::set<std::uint64_t>& done) {
  std::vector<PendingChunk> pending;
  std::uint64_t offset = 0;
  for (std::size_t i = 0; i < file.chunks.size(); ++i) {
    const Chunk& chunk = file.chunks[i];
    if (!done.contains(i)) {
      pending.push_back({i, offset, chunk.hash, chunk.size, chunk.stored_size, chunk.compression});
    }
    offset += chunk.size;
  }
  return pending;
}

asio::awaitable<ChunkDone> stage_chunk(PendingChunk pending, ChunkSources sources) {
  if (sources.cancel.cancelled()) throw cancelled_error();
  const Chunk chunk = pending.chunk();
  check_chunk_hash(chunk.hash);

  std::string bytes;
  bool reused = false;
  if (sources.local_copies) {
    if (auto found = sources.local_copies->find(chunk.hash); found != sources.local_copies->end()) {
      // The read owns its inputs: it goes on even if this task is dropped meanwhile.
      auto read = [copy = found->second, chunk] { return read_local_copy(copy, chunk); };
      std::optional<Error> mismatch;
      try {
        bytes = co_await sources.runtime->blocking(std::move(read));
        reused = true;
      } catch (...) {
        mismatch = Error::from_current();
      }
      if (mismatch) {
        log::debug(log::target::library, "a local copy did not match; fetching it instead",
                   {{"chunk", short_hash(chunk.hash)}, {"err", mismatch->text()}});
      }
    }
  }
  if (!reused) {
    bytes = co_await fetch_chunk(*sources.content, chunk);
  }

  // The lock is held only to copy the descriptor out: the writes take their turns elsewhere.
  int fd = -1;
  {
    auto guard = co_await sources.staging->lock();
    fd = guard->fd();
  }
  // The file's writes take turns on the blocking threads themselves, once the bytes are complete and
  // checked: the system puts buffered writes to one file one after another anyway, writers let
  // through at once only spin on the file's own lock, taking processor time from the decoding beside
  // them, and a turn taken through the file's lock in the task would be held across two thread hops.
  // Before its turn, the write brings its range's pages into the cache, beside the other chunks'
  // writes, so that in its turn it only copies.
  // The write owns the bytes and keeps the file open, whatever becomes of this task.
  // Its room goes back for the next chunk once the bytes are in the file.
  auto write = [staging = sources.staging, order = sources.write_order, fd, offset = pending.offset,
                bytes = std::move(bytes), buffers = sources.content->chunk_buffers,
                keep = sources.keep_bytes]() mutable {
    prepare_write(fd, offset, bytes.size());
    {
      std::lock_guard turn(*order);
      write_at(fd, offset, bytes);
    }
    if (keep) return std::move(bytes);
    buffers->give(std::move(bytes));
    return std::string();
  };
  std::string written = co_await sources.runtime->blocking(std::move(write));
  co_return ChunkDone{pending.index, std::max(pending.size, pending.stored_size), reused, std::move(written)};
}

namespace {

struct Finished {
  std::exception_ptr failure;
  ChunkDone done;
};

}  // namespace

// Shared by the stream and its tasks. The lock guards every member that is not const; the results
// channel has its own.
struct ChunkStream::Run : std::enable_shared_from_this<ChunkStream::Run> {
  Run(std::vector<PendingChunk> pending, ChunkSources sources)
      : pending(std::move(pending)), sources(std::move(sources)) {}

  // Starts tasks in list order while fewer than chunks_in_flight have a result still to be taken, so
  // nothing starts while the consumer is busy with a result (its journal, for one). Call with the
  // lock held.
  void start_more_locked() {
    while (!stopped && started - taken < chunks_in_flight && started < pending.size()) {
      tasks->spawn(run_task(shared_from_this(), started++));
    }
  }

  static asio::awaitable<void> run_task(std::shared_ptr<Run> self, std::size_t position) {
    std::exception_ptr failure;
    ChunkDone done;
    try {
      done = co_await stage_chunk(self->pending[position], self->sources);
    } catch (...) {
      failure = std::current_exception();
    }
    self->finish(std::move(failure), std::move(done));
  }

  void finish(std::exception_ptr failure, ChunkDone done) {
    std::lock_guard lock(mutex);
    // Sent under the lock, so results keep the order in which tasks finished.
    const bool failed = failure != nullptr;
    results.try_send(Finished{std::move(failure), std::move(done)});
    if (failed) stop_locked();
  }

  // Nothing starts any more, and every running task is cancelled.
  void stop_locked() {
    stopped = true;
    if (tasks) tasks->cancel();
  }

  const std::vector<PendingChunk> pending;
  const ChunkSources sources;
  async::Channel<Finished> results;

  std::mutex mutex;
  std::optional<async::TaskGroup> tasks;  // on the executor that first calls next()
  std::size_t started = 0;
  std::size_t taken = 0;  // results handed to the consumer
  bool stopped = false;
};

ChunkStream::ChunkStream(std::vector<PendingChunk> pending, ChunkSources sources)
    : run_(std::make_shared<Run>(std::move(pending), std::move(sources))) {}

ChunkStream::~ChunkStream() {
  if (!run_) return;
  std::lock_guard lock(run_->mutex);
  run_->stop_locked();
}

asio::awaitable<std::optional<ChunkDone>> ChunkStream::next(bool refill) {
  // A copy: the run stays while this waits, whatever happens to the stream.
  const std::shared_ptr<Run> run = run_;
  if (!run || ended_ || handed_out_ == run->pending.size()) co_return std::nullopt;
  {
    const asio::any_io_executor executor = co_await asio::this_coro::executor;
    std::lock_guard lock(run->mutex);
    if (!run->tasks) run->tasks.emplace(executor);
    run->start_more_locked();
  }
  std::optional<Finished> finished = co_await run->results.receive();
  ++handed_out_;
  {
    std::lock_guard lock(run->mutex);
    ++run->taken;
    // The next chunk's fetch need not wait for what the caller does with this one.
    if (refill) run->start_more_locked();
  }
  if (finished->failure) {
    ended_ = true;
    std::rethrow_exception(finished->failure);
  }
  co_return std::move(finished->done);
}

ChunkStream fetch_chunks(std::vector<PendingChunk> pending, std::shared_ptr<const Content> content,
                         async::CancelFlag cancel, std::shared_ptr<const LocalCopies> local_copies,
                         std::shared_ptr<async::Mutex<StagingFile>> staging, async::Runtime& runtime,
                         bool keep_bytes) {
  return ChunkStream(std::move(pending),
                     ChunkSources{std::move(content), std::move(cancel), std::move(local_copies),
                                  std::move(staging), &runtime, keep_bytes});
}

}  // namespace vexo::content
