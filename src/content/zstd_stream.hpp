// Streaming decompression of a zstd-stored chunk: one or more frames one after another, decoded to the
// concatenation of their contents, fed in whatever pieces the body arrives in.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

typedef struct ZSTD_DCtx_s ZSTD_DCtx;

namespace vexo::content {

// Errors of decoding carry the context "decompress the chunk" over "incomplete frame" or the zstd
// library's own error name. Output that passes `expected_size` stops the decoding at once with
// chunk_oversize_error, without that context: the output never holds more than expected_size + 1 bytes,
// however far the stream would have gone. After an error the stream is spent.
class ZstdStream {
 public:
  // The output goes into `room` (its contents dropped, its capacity used), which is handed back by
  // finish().
  explicit ZstdStream(std::uint64_t expected_size, std::string room = {});
  ~ZstdStream();
  ZstdStream(ZstdStream&& other) noexcept;  // `other` is spent afterwards
  ZstdStream& operator=(ZstdStream&&) = delete;
  ZstdStream(const ZstdStream&) = delete;
  ZstdStream& operator=(const ZstdStream&) = delete;

  // Decodes the next piece of input. Returns the bytes this call added to the output, valid until the
  // next call, so that a caller can hash them while they are still in cache.
  std::string_view feed(std::string_view input);

  // Ends the input and hands over the output. Input that ended inside a frame, or no frame at all,
  // fails with "incomplete frame".
  std::string finish();

  std::uint64_t decoded() const { return filled_; }

 private:
  void make_room();
  [[noreturn]] void fail(std::string message);

  ZSTD_DCtx* dctx_;
  std::uint64_t limit_;
  std::string out_;  // out_.size() is the room made so far; the first filled_ bytes are output
  std::size_t filled_ = 0;
  std::uint64_t frames_ = 0;
  bool in_frame_ = false;
  bool spent_ = false;
  bool stable_ = false;  // the whole room is made at once: the library decodes straight into it
};

// One-shot form: the whole stored body at once.
std::string decompress_chunk(std::string_view stored, std::uint64_t expected_size);

}  // namespace vexo::content
