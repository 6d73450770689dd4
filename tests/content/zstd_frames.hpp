// Test inputs for the chunk decoders: varied bytes and real zstd frames made with the library.
#pragma once

#include <zstd.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vexo::content::test_support {

// Deterministic bytes; `repetitive` ones compress well, the others hardly at all.
inline std::string sample_bytes(std::size_t n, std::uint32_t seed, bool repetitive = true) {
  std::string out;
  out.reserve(n);
  std::uint32_t x = seed * 2654435761u + 1;
  static constexpr std::string_view words[] = {"chunk ", "frame ", "release ", "title ", "launcher\n"};
  while (out.size() < n) {
    x = x * 1664525u + 1013904223u;
    if (repetitive) {
      out += words[(x >> 24) % 5];
    } else {
      out += static_cast<char>(x >> 24);
    }
  }
  out.resize(n);
  return out;
}

struct FrameOptions {
  int level = 3;
  bool content_size = true;  // false: the frame header does not say how much it decodes to
  bool checksum = false;
};

inline std::string zstd_frame(std::string_view bytes, FrameOptions options = {}) {
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, options.level);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, options.content_size ? 1 : 0);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, options.checksum ? 1 : 0);
  std::string out(ZSTD_compressBound(bytes.size()), '\0');
  const std::size_t n = ZSTD_compress2(cctx, out.data(), out.size(), bytes.data(), bytes.size());
  ZSTD_freeCCtx(cctx);
  if (ZSTD_isError(n)) throw std::runtime_error(ZSTD_getErrorName(n));
  out.resize(n);
  return out;
}

// A frame of `blocks` RLE blocks of 128 KiB zero bytes each, with no content size in its header: a few
// bytes per block that decode to `blocks` * 128 KiB.
inline std::string zero_bomb(std::uint32_t blocks) {
  std::string out = "\x28\xb5\x2f\xfd";
  out += '\x00';  // no content size, no checksum, not single segment
  out += '\x58';  // window of 2 MiB
  constexpr std::uint32_t block = 128 * 1024;
  for (std::uint32_t i = 0; i < blocks; ++i) {
    const std::uint32_t header = (block << 3) | (1u << 1) | (i + 1 == blocks ? 1u : 0u);
    out += static_cast<char>(header & 0xff);
    out += static_cast<char>((header >> 8) & 0xff);
    out += static_cast<char>((header >> 16) & 0xff);
    out += '\x00';
  }
  return out;
}

}  // namespace vexo::content::test_support
