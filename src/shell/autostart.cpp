#include "shell/autostart.hpp"

#include <system_error>

#include "shell/desktop_entry.hpp"
#include "shell/file_name.hpp"
#include "support/fs.hpp"
#include "support/system_error.hpp"

#include <fmt/format.h>

namespace vexo::shell {
namespace {

constexpr std::string_view group = "Desktop Entry";
// Far above the few lines of the entry the launcher writes.
constexpr std::size_t max_entry_bytes = 64 * 1024;

}  // namespace

Autostart::Autostart(std::string app_id, std::string name, std::filesystem::path executable,
                     std::filesystem::path autostart_dir)
    : name_(std::move(name)), executable_(std::move(executable)) {
  if (!is_plain_file_name(app_id)) throw Error::format("\"{}\" cannot name an autostart entry", app_id);
  if (!executable_.is_absolute())
    throw Error::format("the executable path {} is not absolute", executable_.string());
  entry_path_ = std::move(autostart_dir) / (app_id + ".desktop");
}

Autostart Autostart::for_user(std::string app_id, std::string name, std::filesystem::path executable,
                              const KnownFolders& folders) {
  return Autostart(std::move(app_id), std::move(name), std::move(executable),
                   folders.roaming() / "autostart");
}

std::string Autostart::entry() const {
  return fmt::format("[{}]\nType=Application\nName={}\nExec={}\n", group, desktop_entry::escape_string(name_),
                     desktop_entry::quote_exec_argument(executable_.string()));
}

void Autostart::enable() const {
  const auto folder = entry_path_.parent_path();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) throw system_error(ec.value()).with_context("create {}", folder.string());
  with_context(fmt::format("write {}", entry_path_.string()),
               [&] { fs::write_atomic(entry_path_, entry()); });
}

void Autostart::disable() const {
  with_context(fmt::format("remove {}", entry_path_.string()),
               [&] { fs::remove_file_if_exists(entry_path_); });
}

bool Autostart::is_enabled() const {
  const auto text = with_context(fmt::format("read {}", entry_path_.string()),
                                 [&] { return fs::read_file_if_exists(entry_path_, max_entry_bytes); });
  if (!text) return false;
  // An entry without its group is not one that the session would start.
  if (!desktop_entry::find_value(*text, group, "Type")) return false;
  return desktop_entry::find_value(*text, group, "Hidden") != "true" &&
         desktop_entry::find_value(*text, group, "X-GNOME-Autostart-enabled") != "false";
}

}  // namespace vexo::shell
