#include "content/zstd_stream.hpp"

#include "content/chunk.hpp"
#include "support/error.hpp"

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_d_stableOutBuffer
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <new>
#include <stdexcept>
#include <utility>

namespace vexo::content {
namespace {

// Room is made up front for chunks up to this size, so a sound chunk is decoded without a reallocation;
// beyond it the room grows as output arrives, so a size in a manifest never reserves more than this.
constexpr std::size_t up_front_room = std::size_t{64} << 20;

}  // namespace

ZstdStream::ZstdStream(std::uint64_t expected_size, std::string room)
    : dctx_(ZSTD_createDCtx()), limit_(expected_size), out_(std::move(room)) {
  if (dctx_ == nullptr) throw std::bad_alloc();
  out_.clear();
  // When the room for the whole chunk is made up front it never moves, and the library may decode
  // into it directly instead of into a window of its own that is then copied out.
  stable_ = limit_ < up_front_room;
  std::size_t r = ZSTD_initDStream(dctx_);
  if (!ZSTD_isError(r) && stable_) r = ZSTD_DCtx_setParameter(dctx_, ZSTD_d_stableOutBuffer, 1);
  if (ZSTD_isError(r)) {
    ZSTD_freeDCtx(dctx_);
    throw Error(ZSTD_getErrorName(r)).context("decompress the chunk");
  }
}

ZstdStream::ZstdStream(ZstdStream&& other) noexcept
    : dctx_(std::exchange(other.dctx_, nullptr)),
      limit_(other.limit_),
      out_(std::move(other.out_)),
      filled_(std::exchange(other.filled_, 0)),
      frames_(other.frames_),
      in_frame_(other.in_frame_),
      spent_(std::exchange(other.spent_, true)),
      stable_(other.stable_) {}

ZstdStream::~ZstdStream() { ZSTD_freeDCtx(dctx_); }

void ZstdStream::fail(std::string message) {
  spent_ = true;
  throw Error(std::move(message)).context("decompress the chunk");
}

void ZstdStream::make_room() {
  // Never more than one byte past the limit: that byte is how passing the limit is seen.
  const std::uint64_t most = limit_ == UINT64_MAX ? limit_ : limit_ + 1;
  if (filled_ < out_.size()) return;
  std::uint64_t want =
      out_.empty() ? std::min<std::uint64_t>(most, up_front_room) : std::uint64_t{out_.size()} * 2;
  out_.resize(static_cast<std::size_t>(std::min(want, most)));
}

std::string_view ZstdStream::feed(std::string_view input) {
  if (spent_) throw std::logic_error("ZstdStream used after it ended");
  const std::size_t start = filled_;
  ZSTD_inBuffer in{input.data(), input.size(), 0};
  // A full output buffer may leave decoded bytes inside the library; they are drained even when the
  // input is used up.
  bool may_hold_more = false;
  while (in.pos < in.size || may_hold_more) {
    make_room();
    // The same buffer every call, as the stable mode requires.
    ZSTD_outBuffer out{out_.data(), out_.size(), filled_};
    const std::size_t hint = ZSTD_decompressStream(dctx_, &out, &in);
    // Decoding straight into the room, the library says so when a block would not fit: the frame
    // decodes to more than the limit.
    const bool past_room =
        stable_ && ZSTD_isError(hint) && ZSTD_getErrorCode(hint) == ZSTD_error_dstSize_tooSmall;
    if (ZSTD_isError(hint) && !past_room) fail(ZSTD_getErrorName(hint));
    filled_ = out.pos;
    if (filled_ > limit_ || past_room) {
      spent_ = true;
      throw chunk_oversize_error(limit_);
    }
    may_hold_more = out.pos == out.size;
    if (hint == 0) {
      ++frames_;
      in_frame_ = false;
      may_hold_more = false;
      ZSTD_DCtx_reset(dctx_, ZSTD_reset_session_only);
    } else {
      in_frame_ = true;
    }
  }
  return std::string_view(out_).substr(start, filled_ - start);
}

std::string ZstdStream::finish() {
  if (spent_) throw std::logic_error("ZstdStream used after it ended");
  if (in_frame_ || frames_ == 0) fail("incomplete frame");
  spent_ = true;
  out_.resize(filled_);
  return std::move(out_);
}

std::string decompress_chunk(std::string_view stored, std::uint64_t expected_size) {
  ZstdStream stream(expected_size);
  stream.feed(stored);
  return stream.finish();
}

}  // namespace vexo::content
