// Putting the missing chunks of one release file into its staging file: each chunk from a local copy
// in the release already installed when one matches, else from the content network, written at its
// offset; up to six chunks at once, results handed out in the order the chunks finish.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "content/chunk.hpp"
#include "content/content_sources.hpp"
#include "content/local_copy.hpp"
#include "content/manifest.hpp"
#include "content/staging_file.hpp"
#include "support/async/cancel.hpp"
#include "support/async/mutex.hpp"
#include "support/async/runtime.hpp"

namespace vexo::content {

inline constexpr std::size_t chunks_in_flight = 6;

// One chunk still missing from the staging file.
struct PendingChunk {
  std::uint64_t index = 0;   // position in the file's chunk list, from 0
  std::uint64_t offset = 0;  // the sizes of every chunk before it, finished or not
  std::string hash{};
  std::uint64_t size = 0;
  std::uint64_t stored_size = 0;
  Compression compression = Compression::None;

  Chunk chunk() const { return Chunk{hash, size, stored_size, compression}; }
};

// One chunk in place in the staging file.
struct ChunkDone {
  std::uint64_t index = 0;
  std::uint64_t bytes = 0;  // for progress: the larger of the chunk's size and stored_size
  bool reused = false;      // from a local copy rather than downloaded
  std::string written{};    // the bytes written, when the sources keep them

  bool operator==(const ChunkDone&) const = default;
};

// Chunk hash (exact text) to a place in the installed release that holds that chunk.
using LocalCopies = std::unordered_map<std::string, LocalCopy>;

// What the chunk tasks of one file share. The runtime's blocking threads do the file work; it must
// outlive the tasks.
struct ChunkSources {
  std::shared_ptr<const Content> content;
  async::CancelFlag cancel = async::CancelFlag::none();  // the install job's; looked at as each chunk starts
  std::shared_ptr<const LocalCopies> local_copies;       // may be null: no local copies
  std::shared_ptr<async::Mutex<StagingFile>> staging;    // opened and sized before the first chunk
  async::Runtime* runtime = nullptr;
  // The chunk's bytes come back in its ChunkDone once written (for the file's digest), instead of
  // going back to the content's buffers.
  bool keep_bytes = false;
  // Taken by each chunk's write on its blocking thread, so that the file's writes come one at a time.
  std::shared_ptr<std::mutex> write_order = std::make_shared<std::mutex>();
};

// The file's chunks that `done` does not list, in list order, each with its offset.
std::vector<PendingChunk> pending_chunks(const File& file, const std::set<std::uint64_t>& done);

// One chunk task. Fails with "cancelled" when the flag is set as it starts, and refuses a hash that
// is not 64 lowercase hex digits before anything else. A local copy that fails its checks is logged
// ("a local copy did not match; fetching it instead", debug) and the chunk downloaded instead. The
// bytes are written at the chunk's offset once they are complete and checked, one write of the file
// at a time (`write_order`); a write failure is the task's error as the system words it.
boost::asio::awaitable<ChunkDone> stage_chunk(PendingChunk chunk, ChunkSources sources);

// The chunk tasks of one file, started in list order by next() while fewer than six have a result
// that has not been taken yet: a consumer that is busy (writing its journal) holds the rest back,
// so no more than six chunks are ever fetched beyond what it has seen. A result's place is given to
// the next chunk as soon as next() takes it, unless the caller says it has to finish something
// first. Results come out in the order the tasks finish. The first failure is handed out as the stream's error; the tasks still
// running are then dropped (their transfers and pauses end at once) and none starts after it.
// Dropping the stream drops its running tasks the same way. Tasks run on strands of the executor that
// first calls next(), so several may decode and hash at the same time on the worker threads.
class ChunkStream {
 public:
  ChunkStream(std::vector<PendingChunk> pending, ChunkSources sources);
  ChunkStream(ChunkStream&&) noexcept = default;
  ChunkStream& operator=(ChunkStream&&) = delete;
  ChunkStream(const ChunkStream&) = delete;
  ChunkStream& operator=(const ChunkStream&) = delete;
  ~ChunkStream();

  // The next chunk to finish; nothing once every chunk has been handed out, or after an error. With
  // `refill` false, the chunk that takes its place starts only with the following call, once the
  // caller is done with this one (its journal, for one).
  boost::asio::awaitable<std::optional<ChunkDone>> next(bool refill = true);

  struct Run;

 private:
  std::shared_ptr<Run> run_;
  std::size_t handed_out_ = 0;
  bool ended_ = false;
};

// The install pipeline's per-file driver; see ChunkStream.
ChunkStream fetch_chunks(std::vector<PendingChunk> pending, std::shared_ptr<const Content> content,
                         async::CancelFlag cancel, std::shared_ptr<const LocalCopies> local_copies,
                         std::shared_ptr<async::Mutex<StagingFile>> staging, async::Runtime& runtime,
                         bool keep_bytes = false);

}  // namespace vexo::content
