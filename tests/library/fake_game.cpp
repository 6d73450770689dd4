// A stand-in game for the launch tests. It writes what it was started with (argument vector,
// working folder, open descriptors, environment) to "report.json" in its working folder, then, when
// that folder holds a FIFO named "control", obeys "exit N" lines from it; otherwise it waits to be
// killed. It ends by itself after five minutes, so a failed test leaves nothing running for long.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

extern char** environ;

namespace {

nlohmann::json open_descriptors() {
  nlohmann::json fds = nlohmann::json::array();
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return fds;
  const int own = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const int fd = std::atoi(entry->d_name);
    if (fd != own) fds.push_back(fd);
  }
  ::closedir(dir);
  std::sort(fds.begin(), fds.end());
  return fds;
}

void write_report(int argc, char** argv) {
  nlohmann::json report;
  report["argv"] = nlohmann::json::array();
  for (int i = 0; i < argc; ++i) report["argv"].push_back(argv[i]);
  report["cwd"] = std::filesystem::current_path().string();
  report["pid"] = ::getpid();
  report["env"] = nlohmann::json::array();
  for (char** entry = environ; *entry != nullptr; ++entry) report["env"].push_back(*entry);
  report["fds"] = open_descriptors();
  {
    std::ofstream out("report.json.part", std::ios::trunc);
    out << report.dump();
  }
  // Whole or not at all: the test waits for the name to appear.
  std::filesystem::rename("report.json.part", "report.json");
}

[[noreturn]] void wait_forever() {
  for (;;) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
  ::alarm(300);
  write_report(argc, argv);
  struct stat st {};
  if (::stat("control", &st) != 0 || !S_ISFIFO(st.st_mode)) wait_forever();
  const int control = ::open("control", O_RDONLY | O_CLOEXEC);
  if (control < 0) wait_forever();
  std::string line;
  char c = 0;
  while (::read(control, &c, 1) == 1) {
    if (c != '\n') {
      line += c;
      continue;
    }
    if (line.starts_with("exit ")) std::_Exit(std::atoi(line.c_str() + 5));
    line.clear();
  }
  wait_forever();
}
