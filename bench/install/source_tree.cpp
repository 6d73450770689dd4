/*
 * Fills a folder with made-up game files whose sizes and contents follow from fixed seeds.
 * write_source_tree first has plan settle every path, size and kind on one thread, then up to four
 * workers take files from a shared counter and write them. Each file gets its own generator,
 * seeded by its index, so its bytes don't depend on which worker writes it or when. The totals
 * returned come from the plan, not from the disk.
 */
#include "bench/install/source_tree.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <exception>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

namespace vexo::bench {
namespace {

namespace stdfs = std::filesystem;

// Includes the two fixed files that plan adds first, so 318 are drawn at random.
constexpr std::size_t file_count = 320;
// Upper bound of one write, 4 MiB: a larger file is made and written in pieces, so a worker never
// holds it whole.
constexpr std::size_t block = 4 << 20;
// Sizes spread evenly on a log scale over this range before they are scaled to the total, so a few
// large packs hold most bytes, as in a real game.
constexpr double smallest_weight = 1.0;
constexpr double largest_weight = 1 << 17;

enum class Kind { Text, Media, Mixed };

struct Folder {
  std::string_view name;
  std::string_view extension;
  Kind kind;
};

constexpr std::array<Folder, 7> folders{{
    {"data/scripts", ".lua", Kind::Text},
    {"data/maps", ".map", Kind::Text},
    {"config", ".ini", Kind::Text},
    {"data/textures", ".dds", Kind::Media},
    {"data/sounds", ".ogg", Kind::Media},
    {"movies", ".bik", Kind::Media},
    {"data/packs", ".pak", Kind::Mixed},
}};

struct Planned {
  std::string path;
  std::uint64_t size;
  Kind kind;
  bool executable = false;
};

// Words with numbers and a little noise between them: zstd keeps about a third.
void fill_text(std::string& out, std::size_t n, std::mt19937_64& rng) {
  static constexpr std::string_view words[] = {"mesh ",  "texture ", "vertex ", "shader ", "sound ", "level ",
                                               "actor ", "script\n", "normal ", "index ",  "frame ", "bone ",
                                               "spawn ", "trigger ", "weight ", "light\n", "=",      "{\n"};
  out.clear();
  while (out.size() < n) {
    // Separate bits of one draw serve separate choices: the low three pick noise (1 in 8), a
    // number (1 in 8) or a word (6 in 8), and higher bits pick which number or word.
    const std::uint64_t r = rng();
    if ((r & 7) == 0) {
      for (int i = 0; i < 4; ++i) out += static_cast<char>(rng());
    } else if ((r & 7) == 1) {
      out += std::to_string((r >> 16) % 100000);
      out += ' ';
    } else {
      out += words[(r >> 8) % std::size(words)];
    }
  }
  // The last piece may run past n; cutting it keeps the file at its planned size.
  out.resize(n);
}

void fill_noise(std::string& out, std::size_t n, std::mt19937_64& rng) {
  out.resize(n);
  for (std::size_t i = 0; i < n; i += 8) {
    const std::uint64_t r = rng();
    // The last copy may be short: for n = 10 the second round copies 2 bytes.
    std::memcpy(out.data() + i, &r, std::min<std::size_t>(8, n - i));
  }
}

void write_file(const stdfs::path& root, const Planned& file, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  const stdfs::path target = root / file.path;
  stdfs::create_directories(target.parent_path());
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  std::string bytes;
  std::uint64_t left = file.size;
  // A mixed pack switches between text and noise every few hundred KiB, so some of its chunks hold
  // both kinds.
  bool text = file.kind != Kind::Media;
  while (left > 0) {
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block));
    if (file.kind == Kind::Mixed) {
      // A run is 64 KiB to just under 1600 KiB long, or whatever is left of the file if that is
      // less.
      n = std::min<std::size_t>(n, 64 * 1024 + rng() % (1536 * 1024));
      text = rng() % 2 == 0;
    }
    if (text) {
      fill_text(bytes, n, rng);
    } else {
      fill_noise(bytes, n, rng);
    }
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    left -= n;
  }
  // Closing flushes the buffer, so the check after it also catches a write that fails only then.
  out.close();
  if (!out) throw std::runtime_error("write " + target.string());
  if (file.executable) stdfs::permissions(target, stdfs::perms::owner_exec, stdfs::perm_options::add);
}

std::vector<Planned> plan(std::uint64_t total) {
  std::mt19937_64 rng(20261216);
  std::vector<Planned> files;
  std::vector<double> weights;
  // The program, and a file the game writes itself later, which the release ships empty.
  files.push_back({"bin/game", 0, Kind::Media, true});
  weights.push_back(256);
  files.push_back({"config/user.cfg", 0, Kind::Text});
  weights.push_back(0);
  // Drawing the logarithm evenly puts about half of the weights below 362, the square root of
  // 131072, while a few come near the top.
  std::uniform_real_distribution<double> spread(std::log(smallest_weight), std::log(largest_weight));
  for (std::size_t i = files.size(); i < file_count; ++i) {
    const Folder& folder = folders[rng() % folders.size()];
    files.push_back({std::string(folder.name) + "/file" + std::to_string(i) + std::string(folder.extension),
                     0, folder.kind});
    weights.push_back(std::exp(spread(rng)));
  }
  double sum = 0;
  for (double w : weights) sum += w;
  std::uint64_t given = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    files[i].size = static_cast<std::uint64_t>(static_cast<double>(total) * weights[i] / sum);
    given += files[i].size;
  }
  // Rounding leaves a few bytes over: the first pack takes them.
  for (auto& file : files)
    if (file.kind == Kind::Mixed) {
      file.size += total - given;
      break;
    }
  return files;
}

}  // namespace

SourceTree write_source_tree(const stdfs::path& root, std::uint64_t total) {
  const std::vector<Planned> files = plan(total);
  stdfs::create_directories(root);
  std::atomic<std::size_t> next{0};
  std::vector<std::exception_ptr> failures(files.size());
  std::vector<std::thread> workers;
  // hardware_concurrency may return 0 when the count is unknown; the clamp still starts one
  // worker.
  const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
  for (unsigned t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      for (std::size_t i = next++; i < files.size(); i = next++) {
        try {
          write_file(root, files[i], 1000 + i);
        } catch (...) {
          // An exception leaving a thread's function would end the program, so it is kept in this
          // file's own slot, which no other worker writes, and rethrown after the joins.
          failures[i] = std::current_exception();
        }
      }
    });
  }
  for (auto& w : workers) w.join();
  for (const auto& f : failures)
    if (f) std::rethrow_exception(f);

  SourceTree tree;
  tree.files = files.size();
  for (const auto& file : files) {
    tree.bytes += file.size;
    if (file.executable) tree.executable = file.path;
  }
  return tree;
}

}  // namespace vexo::bench
