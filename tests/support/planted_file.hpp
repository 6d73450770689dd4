// What someone can put where the launcher expects a file (a FIFO, a link to /dev/zero), and a bound
// on how long a read of it may take: a read that waits on a FIFO, or reads a device without end, hangs.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace vexo::testkit {

enum class Planted { fifo, link_to_dev_zero };

inline const std::vector<Planted> every_planted = {Planted::fifo, Planted::link_to_dev_zero};

inline std::string name_of(Planted planted) {
  return planted == Planted::fifo ? "a FIFO" : "a link to /dev/zero";
}

// Replaces whatever is at `path` with `planted`.
inline void plant(const std::filesystem::path& path, Planted planted) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  std::filesystem::create_directories(path.parent_path());
  if (planted == Planted::fifo) {
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
  } else {
    std::filesystem::create_symlink("/dev/zero", path);
  }
}

// Runs `read` on a thread of its own and returns its result; the test fails when it takes more than a
// second. A read still waiting on the FIFO at `planted` is then let go (a writer opens and closes it)
// so the test ends.
template <typename F>
auto within_a_second(const std::filesystem::path& planted, F read) -> decltype(read()) {
  std::packaged_task<decltype(read())()> task(std::move(read));
  auto result = task.get_future();
  std::thread thread(std::move(task));
  if (result.wait_for(std::chrono::seconds(1)) != std::future_status::ready) {
    ADD_FAILURE() << "the read of " << planted << " took more than a second";
    const int writer = ::open(planted.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) ::close(writer);
  }
  thread.join();
  return result.get();
}

}  // namespace vexo::testkit
