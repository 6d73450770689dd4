// The chunk-fetching benchmark's program (bench/chunks/run drives it).
//
//   vexo-bench-chunks generate DIR [MIB]
//     Writes a release of MIB mebibytes (default 1024) under DIR: chunk files as the content network
//     keeps them (chunks/xx/<hash>.zst or .bin, a mix of zstd-compressed and stored chunks of 256 KiB
//     to 4 MiB), the manifest as release.json, and chunk-files.txt listing the chunk files in the
//     order a full install fetches them.
//
//   vexo-bench-chunks fetch BASE DIR STAGING [--verify]
//     Reads DIR/release.json and stages every file of it under STAGING through fetch_chunks, with
//     BASE as the configured content base; prints what it did as "key value" lines: bytes, seconds,
//     chunks, largest_chunk, max_rss_kib. With --verify, each staged file's SHA-256 is compared with
//     the manifest afterwards (outside the timing).
#include <sys/resource.h>

#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "config/config.hpp"
#include "content/chunk_staging.hpp"
#include "content/content_sources.hpp"
#include "content/endpoints.hpp"
#include "content/manifest.hpp"
#include "support/async/clock.hpp"
#include "support/async/runtime.hpp"
#include "support/async/rw_lock.hpp"
#include "support/async/task.hpp"
#include "support/crypto.hpp"
#include "support/error.hpp"
#include "support/fs.hpp"
#include "support/http/client.hpp"
#include "support/json/json.hpp"
#include "support/log.hpp"

namespace {

namespace asio = boost::asio;
namespace content = vexo::content;
namespace fsys = std::filesystem;
using vexo::Error;

constexpr std::uint64_t mib = std::uint64_t{1} << 20;
constexpr std::uint64_t smallest_chunk = 256 * 1024;
constexpr std::uint64_t largest_chunk = 4 * mib;
constexpr int release_files = 8;

// Bytes that compress about as well as game data tends to: runs of words with noise between them.
void fill_compressible(std::string& out, std::size_t n, std::mt19937_64& rng) {
  static constexpr std::string_view words[] = {"mesh ",  "texture ", "vertex ", "shader ", "sound ", "level ",
                                               "actor ", "script\n", "normal ", "index ",  "frame ", "bone "};
  out.clear();
  out.reserve(n);
  while (out.size() < n) {
    const std::uint64_t r = rng();
    if ((r & 7) == 0) {
      for (int i = 0; i < 6; ++i) out += static_cast<char>(rng());
    } else {
      out += words[(r >> 8) % std::size(words)];
    }
  }
  out.resize(n);
}

void fill_random(std::string& out, std::size_t n, std::mt19937_64& rng) {
  out.resize(n);
  for (std::size_t i = 0; i < n; i += 8) {
    const std::uint64_t r = rng();
    std::memcpy(out.data() + i, &r, std::min<std::size_t>(8, n - i));
  }
}

std::string compress(const std::string& bytes) {
  std::string out(ZSTD_compressBound(bytes.size()), '\0');
  const std::size_t n = ZSTD_compress(out.data(), out.size(), bytes.data(), bytes.size(), 3);
  if (ZSTD_isError(n)) throw Error(ZSTD_getErrorName(n));
  out.resize(n);
  return out;
}

// One release file of `size` bytes, its chunks written under `dir`.
content::File generate_file(const fsys::path& dir, int number, std::uint64_t size) {
  std::mt19937_64 rng(1000 + static_cast<std::uint64_t>(number));
  content::File file;
  file.path = "data/pack" + std::to_string(number) + ".pak";
  file.size = size;
  vexo::crypto::Sha256 whole;
  std::string bytes;
  std::uint64_t left = size;
  bool first = true;
  while (left > 0) {
    // Every file starts with a chunk of the largest size, so the release's largest chunk is known.
    std::uint64_t n = first ? largest_chunk : smallest_chunk + rng() % (largest_chunk - smallest_chunk + 1);
    first = false;
    n = std::min(n, left);
    const bool packed = rng() % 10 < 6;
    if (packed) {
      fill_compressible(bytes, n, rng);
    } else {
      fill_random(bytes, n, rng);
    }
    whole.update(bytes);
    content::Chunk chunk{vexo::crypto::sha256_hex(bytes), n, n,
                         packed ? content::Compression::Zstd : content::Compression::None};
    const std::string stored = packed ? compress(bytes) : bytes;
    chunk.stored_size = stored.size();
    const fsys::path target = dir / content::chunk_path(chunk);
    fsys::create_directories(target.parent_path());
    vexo::fs::write_atomic(target, stored);
    file.chunks.push_back(std::move(chunk));
    left -= n;
  }
  file.sha256 = whole.finish_hex();
  return file;
}

int generate(const fsys::path& dir, std::uint64_t total_mib) {
  const std::uint64_t total = total_mib * mib;
  content::Manifest manifest;
  manifest.title = "bench";
  manifest.version = "1";
  manifest.files.resize(release_files);
  std::vector<std::thread> threads;
  std::vector<std::exception_ptr> failures(release_files);
  for (int i = 0; i < release_files; ++i) {
    const std::uint64_t size = total / release_files + (i == 0 ? total % release_files : 0);
    threads.emplace_back([&, i, size] {
      try {
        manifest.files[static_cast<std::size_t>(i)] = generate_file(dir, i, size);
      } catch (...) {
        failures[static_cast<std::size_t>(i)] = std::current_exception();
      }
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& f : failures)
    if (f) std::rethrow_exception(f);

  std::string list;
  for (const auto& file : manifest.files) {
    manifest.total_size += file.size;
    for (const auto& chunk : file.chunks) {
      manifest.download_size += std::max(chunk.size, chunk.stored_size);
      list += content::chunk_path(chunk) + "\n";
    }
  }
  vexo::fs::write_atomic(dir / "release.json", vexo::json::write_compact(manifest));
  vexo::fs::write_atomic(dir / "chunk-files.txt", list);
  std::cout << "generated " << manifest.total_size << " bytes in " << manifest.files.size() << " files\n";
  return 0;
}

struct Staged {
  std::uint64_t bytes = 0;
  std::uint64_t chunks = 0;
};

// The install pipeline's part, for the benchmark: files one after another, each staging file
// opened and sized before its chunks, then every chunk of it through fetch_chunks.
asio::awaitable<Staged> stage_release(content::Manifest manifest, std::shared_ptr<content::Content> shared,
                                      fsys::path staging_dir, vexo::async::Runtime* runtime) {
  Staged staged;
  const vexo::async::CancelFlag cancel;
  for (std::size_t i = 0; i < manifest.files.size(); ++i) {
    const content::File& file = manifest.files[i];
    auto open = [path = staging_dir / ("file" + std::to_string(i)), size = file.size] {
      auto staging = content::StagingFile::open(path);
      staging.resize(size);
      return std::make_shared<vexo::async::Mutex<content::StagingFile>>(std::move(staging));
    };
    auto staging = co_await runtime->blocking(std::move(open));
    auto stream = content::fetch_chunks(content::pending_chunks(file, {}), shared, cancel, nullptr,
                                        std::move(staging), *runtime);
    for (;;) {
      auto done = co_await stream.next();
      if (!done) break;
      ++staged.chunks;
      staged.bytes += file.chunks[done->index].size;
    }
  }
  co_return staged;
}

int fetch(const std::string& base, const fsys::path& dir, const fsys::path& staging_dir, bool verify) {
  vexo::log::install(*vexo::log::Filter::parse("warn"), false);
  const auto manifest =
      vexo::json::read_or_throw<content::Manifest>(vexo::fs::read_file(dir / "release.json"));
  fsys::create_directories(staging_dir);

  std::uint64_t largest = 0;
  for (const auto& file : manifest.files)
    for (const auto& chunk : file.chunks) largest = std::max({largest, chunk.size, chunk.stored_size});

  vexo::async::Runtime runtime;
  vexo::async::SystemClock clock;
  auto client = std::make_shared<vexo::http::Client>(vexo::http::ClientOptions{
      .user_agent = "vexo-launcher/26.815.83", .timeout = {}, .connect_timeout = std::chrono::seconds(15)});
  auto endpoints = std::make_shared<content::ContentEndpoints>(base, base + "/builtin", client, clock);
  vexo::config::Config config;
  config.content_base = base;
  auto shared = std::make_shared<content::Content>(content::Content{
      client, std::make_shared<vexo::async::RwLock<vexo::config::Config>>(std::move(config)), endpoints});

  const auto start = std::chrono::steady_clock::now();
  const Staged staged =
      vexo::async::block_on(runtime.executor(), stage_release(manifest, shared, staging_dir, &runtime));
  const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;

  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  std::cout << "bytes " << staged.bytes << "\nseconds " << seconds.count() << "\nchunks " << staged.chunks
            << "\nlargest_chunk " << largest << "\nmax_rss_kib " << usage.ru_maxrss << "\n";

  if (verify) {
    for (std::size_t i = 0; i < manifest.files.size(); ++i) {
      const std::string bytes = vexo::fs::read_file(staging_dir / ("file" + std::to_string(i)));
      if (vexo::crypto::sha256_hex(bytes) != manifest.files[i].sha256) {
        std::cerr << manifest.files[i].path << " was staged wrong\n";
        return 1;
      }
    }
    std::cout << "verified " << manifest.files.size() << " files\n";
  }
  return 0;
}

int usage() {
  std::cerr << "usage: vexo-bench-chunks generate DIR [MIB]\n"
               "       vexo-bench-chunks fetch BASE DIR STAGING [--verify]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() >= 2 && args.size() <= 3 && args[0] == "generate") {
      return generate(args[1], args.size() == 3 ? std::stoull(args[2]) : 1024);
    }
    if (args.size() >= 4 && args.size() <= 5 && args[0] == "fetch") {
      if (args.size() == 5 && args[4] != "--verify") return usage();
      return fetch(args[1], args[2], args[3], args.size() == 5);
    }
    return usage();
  } catch (const std::exception& e) {
    std::cerr << "vexo-bench-chunks: " << vexo::Error::from(e).text() << "\n";
    return 1;
  }
}
