#include <sys/stat.h>

#include "app/commands/commands.hpp"
#include "app/dispatch.hpp"
#include "config/title_folder.hpp"
#include "shell/opener.hpp"
#include "support/async/blocking.hpp"

namespace vexo::app::commands {

Reply open_external(App&, CommandArgs args) {
  auto url = args.string("url");
  if (!shell::is_http_url(url)) throw Error::format("refusing to open {}", url);
  shell::open_url(url);
  co_return null_reply;
}

// Only an id that names one folder under the install root is looked up, and only a folder is opened.
Reply reveal_install_dir(App&, AppState& state, std::string id) {
  if (!config::is_title_folder_name(id)) throw Error::format("{} is not installed", id);
  std::filesystem::path folder;
  {
    auto config = co_await state.config->read();
    folder = config::title_folder(config->install_root, id);
  }
  auto check = async::blocking([folder] {
    struct stat st {};
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  });
  const bool is_folder = co_await std::move(check);
  if (!is_folder) throw Error::format("{} is not installed", id);
  shell::open_folder(folder);
  co_return null_reply;
}

}  // namespace vexo::app::commands
