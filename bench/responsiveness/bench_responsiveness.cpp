// The responsiveness benchmark's program (bench/responsiveness/run drives it).
//
//   vexo-bench-responsiveness BASE GAMES SAMPLES
//     Starts the launcher over its headless bridge with BASE as the service and BASE/content as the
//     content base. Idle: SAMPLES calls of snapshot, one after the other, each timed from the request
//     to its answer. Busy: install_title of "bench" into GAMES, then snapshot calls timed the same way
//     until the "library" event that shows the title ready. Prints "key value" lines: idle_p50_ms,
//     idle_p99_ms, busy_p50_ms, busy_p99_ms, busy_samples and install_seconds.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/error.hpp"
#include "tests/support/launcher_client.hpp"

namespace {

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr const char* title = "bench";

// Milliseconds of one snapshot call, from the request to its answer.
double timed_snapshot(vexo::testkit::Launcher& launcher) {
  const auto start = Clock::now();
  const auto reply = launcher.call("snapshot");
  const auto end = Clock::now();
  if (!reply.ok) throw std::runtime_error("snapshot: " + reply.text);
  return std::chrono::duration<double, std::milli>(end - start).count();
}

// The value below which `share` of the samples lie (nearest rank).
double percentile(std::vector<double> samples, double share) {
  if (samples.empty()) throw std::runtime_error("no samples");
  std::sort(samples.begin(), samples.end());
  const auto rank = static_cast<std::size_t>(share * static_cast<double>(samples.size() - 1) + 0.5);
  return samples[std::min(rank, samples.size() - 1)];
}

std::string status_of(const json& library) {
  for (const auto& view : library)
    if (view.value("id", "") == title) return view.value("status", "");
  return "";
}

// Takes the events read meanwhile: whether one of them shows the install ended (throws when it broke).
bool install_ended(vexo::testkit::Launcher& launcher, bool& working) {
  bool ended = false;
  while (!launcher.queued_events().empty()) {
    const json event = launcher.next_any_event();
    if (event["event"] != "library") continue;
    const std::string status = status_of(event["payload"]);
    if (status == "working") working = true;
    if (!working) continue;
    if (status == "ready") ended = true;
    if (status == "broken") throw std::runtime_error("the install ended as " + event["payload"].dump());
  }
  return ended;
}

int run(const std::string& base, const stdfs::path& games, std::size_t samples) {
  vexo::testkit::LauncherHome home;
  auto launcher = vexo::testkit::Launcher::start(
      home, {vexo::shell::EnvChange::set("VEXO_SESSION_URL", base),
             vexo::shell::EnvChange::set("VEXO_CONTENT_BASE", base + "/content"),
             vexo::shell::EnvChange::set("VEXO_INSTALL_ROOT", games.string()),
             vexo::shell::EnvChange::set("VEXO_LOG", "warn")});
  const auto refreshed = launcher.call("refresh_library");
  if (!refreshed.ok) throw std::runtime_error("refresh_library: " + refreshed.text);
  // The start-up refresh and this one have published; what is read from here on is the install's.
  while (!launcher.queued_events().empty()) launcher.next_any_event();

  std::vector<double> idle;
  for (std::size_t i = 0; i < samples; ++i) idle.push_back(timed_snapshot(launcher));

  const auto start = Clock::now();
  const auto asked = launcher.call("install_title", {{"id", title}});
  if (!asked.ok) throw std::runtime_error("install_title: " + asked.text);
  std::vector<double> busy;
  bool working = false;
  while (!install_ended(launcher, working)) busy.push_back(timed_snapshot(launcher));
  const auto end = Clock::now();
  launcher.quit();

  std::cout << "idle_p50_ms " << percentile(idle, 0.50) << "\nidle_p99_ms " << percentile(idle, 0.99)
            << "\nbusy_p50_ms " << percentile(busy, 0.50) << "\nbusy_p99_ms " << percentile(busy, 0.99)
            << "\nbusy_samples " << busy.size() << "\ninstall_seconds "
            << std::chrono::duration<double>(end - start).count() << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() != 3) {
      std::cerr << "usage: vexo-bench-responsiveness BASE GAMES SAMPLES\n";
      return 2;
    }
    return run(args[0], args[1], std::stoul(args[2]));
  } catch (const std::exception& e) {
    std::cerr << "vexo-bench-responsiveness: " << vexo::Error::from(e).text() << "\n";
    return 1;
  }
}
