// The launcher's self-updater: checks the update feed, downloads and verifies a release's installer,
// and hands over to it.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/minisign.hpp"
#include "shell/update_feed.hpp"

namespace vexo::http {
class Client;
}

namespace vexo::shell {

struct UpdaterSettings {
  std::string feed_url;    // the update feed on the content network's host
  std::string public_key;  // a minisign public-key file's text, in base64
  std::string install_mode;
};

// An installer larger than this is refused while it streams: a broken or hostile server cannot fill
// the memory that holds it.
inline constexpr std::uint64_t installer_size_cap = 512ull << 20;

class Updater {
 public:
  // Called for every piece of the installer's body: its length and the declared total, if any.
  using OnPiece = std::function<void(std::uint64_t length, std::optional<std::uint64_t> total)>;

  // Fails (vexo::Error) when the settings cannot be used: a key that is not a minisign public key, an
  // unknown install mode, or a running version that is not a semantic version.
  static Updater make(const UpdaterSettings& settings, std::shared_ptr<http::Client> client,
                      std::string current_version, std::uint64_t size_cap = installer_size_cap);

  // Nothing when the feed answers 204 or offers nothing newer than the running version.
  boost::asio::awaitable<std::optional<UpdateRecord>> check() const;

  // The installer's bytes once all of them arrived and their signature holds. `on_piece` runs on the
  // HTTP client's thread and must not block.
  boost::asio::awaitable<std::string> download(const UpdateRecord& record, OnPiece on_piece) const;

  // Writes the installer into a private folder, starts it detached in the install mode and ends the
  // process with exit code 0. Returns only by throwing, when the installer cannot be prepared or started.
  void install(const UpdateRecord& record, std::string_view installer) const;

  // The installer's arguments for the install mode.
  const std::vector<std::string>& installer_args() const { return installer_args_; }

 private:
  Updater() = default;

  std::string feed_url_;
  MinisignKey key_;
  std::vector<std::string> installer_args_;
  std::shared_ptr<http::Client> client_;
  std::string current_version_;
  SemVer current_;
  std::uint64_t size_cap_ = installer_size_cap;
};

}  // namespace vexo::shell
