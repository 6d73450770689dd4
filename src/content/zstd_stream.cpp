#include "content/zstd_stream.hpp"

#include "content/chunk.hpp"
#include "support/error.hpp"

#include <zstd.h>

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

ZstdStream::ZstdStream(std::uint64_t expected_size) : dctx_(ZSTD_createDCtx()), limit_(expected_size) {
  if (dctx_ == nullptr) throw std::bad_alloc();
  if (const std::size_t r = ZSTD_initDStream(dctx_); ZSTD_isError(r)) {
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
      spent_(std::exchange(other.spent_, true)) {}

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
    ZSTD_outBuffer out{out_.data() + filled_, out_.size() - filled_, 0};
    const std::size_t hint = ZSTD_decompressStream(dctx_, &out, &in);
    if (ZSTD_isError(hint)) fail(ZSTD_getErrorName(hint));
    filled_ += out.pos;
    if (filled_ > limit_) {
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
