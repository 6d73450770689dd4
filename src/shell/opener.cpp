#include "shell/opener.hpp"

#include <string>
#include <thread>

#include "shell/process.hpp"

namespace vexo::shell {
namespace {

void start_opener(std::string target) {
  auto process = Process::spawn(
      {.program = "xdg-open", .args = {std::move(target)}, .search_path = true, .quiet = true});
  // The opener may live as long as the browser it starts; a thread of its own waits for it
  // so it never stays behind as a zombie.
  std::thread([process = std::move(process)]() mutable {
    try {
      process.wait();
    } catch (const Error&) {
      // Nothing is left to reap when the wait itself fails.
    }
  }).detach();
}

}  // namespace

bool is_http_url(std::string_view text) {
  return text.starts_with("https://") || text.starts_with("http://");
}

void open_url(std::string_view url) { start_opener(std::string(url)); }

void open_folder(const std::filesystem::path& folder) {
  start_opener(std::filesystem::absolute(folder).string());
}

}  // namespace vexo::shell
