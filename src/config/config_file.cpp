#include "config/config_file.hpp"

#include "support/error.hpp"
#include "support/fs.hpp"
#include "support/json/json.hpp"
#include "support/log.hpp"
#include "support/text.hpp"

#include <optional>
#include <string>
#include <system_error>

namespace vexo::config {
namespace {

// Far above what the nine keys hold even with a channel and a switch for every title of a catalogue.
constexpr std::size_t max_config_bytes = std::size_t{4} << 20;

void warn_defaults(std::string_view message, const std::filesystem::path& path, const std::string& err) {
  log::warn(log::target::config, message,
            {log::Field::bare("path", text::debug_quoted(path.native())), {"err", err}});
}

// The file's record, or nothing when the defaults must be used.
std::optional<Config> read_config_file(const std::filesystem::path& path) {
  std::optional<std::string> text;
  try {
    text = fs::read_file_if_exists(path, max_config_bytes);
  } catch (const std::exception& e) {
    warn_defaults("config could not be read; using defaults", path, Error::from(e).message());
    return std::nullopt;
  }
  if (!text) return std::nullopt;
  if (!text::is_valid_utf8(*text)) {
    warn_defaults("config could not be read; using defaults", path, "the file is not valid UTF-8");
    return std::nullopt;
  }
  auto parsed = json::read<Config>(*text);
  if (!parsed) {
    warn_defaults("config is not readable; using defaults", path, parsed.error().text());
    return std::nullopt;
  }
  return std::move(parsed).value();
}

}  // namespace

LoadedConfig load_config(const std::filesystem::path& app_data_dir) {
  return load_config(app_data_dir, process_env);
}

LoadedConfig load_config(const std::filesystem::path& app_data_dir, const EnvLookup& env) {
  LoadedConfig loaded{.config = {}, .config_path = app_data_dir / "config.json"};
  Config& config = loaded.config;
  if (auto from_file = read_config_file(loaded.config_path)) {
    config = std::move(*from_file);
  } else {
    config = default_config();
  }

  if (auto value = usable_env(env, "VEXO_CONTENT_BASE")) config.content_base = std::move(*value);
  if (auto value = usable_env(env, "VEXO_INSTALL_ROOT")) config.install_root = std::move(*value);

  while (config.content_base.ends_with('/')) config.content_base.pop_back();
  if (config.install_root.empty()) config.install_root = default_install_root().native();
  return loaded;
}

void save_config(const Config& config, const std::filesystem::path& config_path) {
  if (const auto folder = config_path.parent_path(); !folder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) throw Error(ec.message());
  }
  if (!text::is_valid_utf8(config.install_root)) throw Error("path contains invalid UTF-8 characters");
  fs::write_atomic(config_path, json::write_indented(config));
}

}  // namespace vexo::config
