// The install and verify benchmarks' program (bench/install/run and bench/verify/run drive it).
//
//   vexo-bench-install generate SOURCE GIB SITE
//     Writes a game folder of about GIB gibibytes under SOURCE and packs it as title "bench" into SITE,
//     laid out for a web server: the service's catalogue and channel pointer under SITE/v1, the
//     content network under SITE/content, and SITE/chunk-files.txt with every chunk file's content
//     path. Prints what it made as "key value" lines: bytes, files, chunks, zstd_chunks,
//     stored_chunks, download_bytes, largest_chunk.
//
//   vexo-bench-install install BASE GAMES
//     Starts the launcher over its headless bridge with BASE as the service and BASE/content as the
//     content base, installs "bench" into GAMES (refresh_library, then install_title, until the
//     "library" event that shows it ready) and prints seconds (from refresh_library to that event),
//     planning_seconds and downloading_seconds (from the first progress event of each phase to the
//     next phase), progress_events, max_rss_kib (the launcher's VmHWM: every resident page, those of
//     its loaded libraries too) and max_anon_kib (the highest RssAnon seen, sampled every 5 ms: the
//     memory the launcher itself allocated).
//
//   vexo-bench-install verify BASE GAMES RUNS
//     Starts the launcher as install does over a GAMES where "bench" is installed, refreshes the
//     library and verifies "bench" RUNS times (verify_title, until the "library" event that shows it
//     ready again), printing "seconds S" for each.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/install/source_tree.hpp"
#include "content/chunk.hpp"
#include "support/error.hpp"
#include "support/fs.hpp"
#include "tests/support/launcher_client.hpp"
#include "tests/support/release_pack.hpp"

namespace {

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr const char* title = "bench";
constexpr std::uint64_t chunk_size = 1 << 20;

int generate(const stdfs::path& source, double gib, const stdfs::path& site) {
  if (!(gib > 0)) throw std::runtime_error("the size must be a positive number of GiB");
  const auto total = static_cast<std::uint64_t>(gib * static_cast<double>(std::uint64_t{1} << 30));
  const vexo::bench::SourceTree tree = vexo::bench::write_source_tree(source, total);

  vexo::testkit::ReleaseOptions options;
  options.title = title;
  options.executable = tree.executable;
  options.chunk_size = chunk_size;
  const auto release =
      vexo::testkit::pack_release(source, options, vexo::testkit::folder_sink(site / "content"));

  // The service's side, as plain files: nginx ignores the query string the launcher adds.
  const auto service = vexo::testkit::folder_sink(site);
  service("v1/catalog", vexo::testkit::catalog_body({&release}));
  service("v1/titles/" + options.title + "/channels/" + options.channel, release.pointer_json);

  std::uint64_t zstd_chunks = 0;
  std::uint64_t stored_chunks = 0;
  std::uint64_t largest = 0;
  for (const auto& file : release.manifest.files)
    for (const auto& chunk : file.chunks) {
      largest = std::max({largest, chunk.size, chunk.stored_size});
      if (chunk.compression == vexo::content::Compression::Zstd) {
        ++zstd_chunks;
      } else {
        ++stored_chunks;
      }
    }
  std::string list;
  const auto paths = release.chunk_paths();
  for (const auto& path : paths) list += path + "\n";
  vexo::fs::write_atomic(site / "chunk-files.txt", list);

  std::cout << "bytes " << tree.bytes << "\nfiles " << tree.files << "\nchunks " << paths.size()
            << "\nzstd_chunks " << zstd_chunks << "\nstored_chunks " << stored_chunks << "\ndownload_bytes "
            << release.manifest.download_size << "\nlargest_chunk " << largest << "\n";
  return 0;
}

std::string status_of(const json& library) {
  for (const auto& view : library)
    if (view.value("id", "") == title) return view.value("status", "");
  return "";
}

// A field of /proc/PID/status in KiB ("VmHWM", "RssAnon"), or nothing once the process is gone.
std::optional<std::uint64_t> status_kib(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  const std::string key = field + ":";
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(key)) return std::stoull(line.substr(key.size()));
  return std::nullopt;
}

// The kernel keeps no peak of the anonymous pages alone, so a thread samples them while it lives.
class AnonPeak {
 public:
  explicit AnonPeak(pid_t pid)
      : thread_([this, pid] {
          while (!done_.load()) {
            if (auto kib = status_kib(pid, "RssAnon")) peak_.store(std::max(peak_.load(), *kib));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
        }) {}
  ~AnonPeak() { stop(); }
  AnonPeak(const AnonPeak&) = delete;
  AnonPeak& operator=(const AnonPeak&) = delete;

  std::uint64_t stop() {
    done_.store(true);
    if (thread_.joinable()) thread_.join();
    return peak_.load();
  }

 private:
  std::atomic<bool> done_ = false;
  std::atomic<std::uint64_t> peak_ = 0;
  std::thread thread_;
};

double seconds_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

vexo::testkit::Launcher start_launcher(const vexo::testkit::LauncherHome& home, const std::string& base,
                                       const stdfs::path& games) {
  return vexo::testkit::Launcher::start(home,
                                        {vexo::shell::EnvChange::set("VEXO_SESSION_URL", base),
                                         vexo::shell::EnvChange::set("VEXO_CONTENT_BASE", base + "/content"),
                                         vexo::shell::EnvChange::set("VEXO_INSTALL_ROOT", games.string()),
                                         vexo::shell::EnvChange::set("VEXO_LOG", "warn")});
}

void call(vexo::testkit::Launcher& launcher, const std::string& command, json args = json::object()) {
  const auto reply = launcher.call(command, std::move(args));
  if (!reply.ok) throw std::runtime_error(command + ": " + reply.text);
}

// Reads events until the "library" event that shows the title ready after a job made it working;
// every "progress" payload goes to `on_progress` on the way.
template <typename OnProgress>
void await_ready(vexo::testkit::Launcher& launcher, OnProgress on_progress) {
  bool working = false;
  for (;;) {
    const json event = launcher.next_any_event();
    if (event["event"] == "progress") {
      on_progress(event["payload"]);
      continue;
    }
    if (event["event"] != "library") continue;
    const std::string status = status_of(event["payload"]);
    if (status == "working") working = true;
    if (!working) continue;
    if (status == "ready") return;
    // A refresh that began before the job may still publish the title's earlier status; only a
    // broken title ends the wait.
    if (status == "broken") throw std::runtime_error("the job ended as " + event["payload"].dump());
  }
}

int install(const std::string& base, const stdfs::path& games) {
  vexo::testkit::LauncherHome home;
  auto launcher = start_launcher(home, base, games);
  AnonPeak anon(launcher.pid());

  const auto start = Clock::now();
  call(launcher, "refresh_library");
  call(launcher, "install_title", {{"id", title}});

  std::optional<Clock::time_point> downloading;
  std::optional<Clock::time_point> finishing;
  std::uint64_t progress_events = 0;
  await_ready(launcher, [&](const json& progress) {
    const auto now = Clock::now();
    ++progress_events;
    const std::string phase = progress.value("phase", "");
    if (phase == "downloading" && !downloading) downloading = now;
    if (phase == "finishing" && !finishing) finishing = now;
  });
  const auto end = Clock::now();
  const auto rss = status_kib(launcher.pid(), "VmHWM");
  if (!rss) throw std::runtime_error("no VmHWM for the launcher");
  const std::uint64_t anon_kib = anon.stop();
  launcher.quit();

  std::cout << "seconds " << seconds_between(start, end) << "\n";
  if (downloading) std::cout << "planning_seconds " << seconds_between(start, *downloading) << "\n";
  if (downloading && finishing)
    std::cout << "downloading_seconds " << seconds_between(*downloading, *finishing) << "\n";
  std::cout << "progress_events " << progress_events << "\nmax_rss_kib " << *rss << "\nmax_anon_kib "
            << anon_kib << "\n";
  return 0;
}

int verify(const std::string& base, const stdfs::path& games, int runs) {
  if (runs < 1) throw std::runtime_error("the number of runs must be at least 1");
  vexo::testkit::LauncherHome home;
  auto launcher = start_launcher(home, base, games);
  call(launcher, "refresh_library");
  for (int run = 0; run < runs; ++run) {
    const auto start = Clock::now();
    call(launcher, "verify_title", {{"id", title}});
    await_ready(launcher, [](const json&) {});
    std::cout << "seconds " << seconds_between(start, Clock::now()) << std::endl;
  }
  launcher.quit();
  return 0;
}

int usage() {
  std::cerr << "usage: vexo-bench-install generate SOURCE GIB SITE\n"
               "       vexo-bench-install install BASE GAMES\n"
               "       vexo-bench-install verify BASE GAMES RUNS\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 4 && args[0] == "generate") return generate(args[1], std::stod(args[2]), args[3]);
    if (args.size() == 3 && args[0] == "install") return install(args[1], args[2]);
    if (args.size() == 4 && args[0] == "verify") return verify(args[1], args[2], std::stoi(args[3]));
    return usage();
  } catch (const std::exception& e) {
    std::cerr << "vexo-bench-install: " << vexo::Error::from(e).text() << "\n";
    return 1;
  }
}
