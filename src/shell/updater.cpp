#include "shell/updater.hpp"

#include <chrono>

#include "shell/installer.hpp"
#include "support/error.hpp"
#include "support/http/client.hpp"
#include "support/http/status.hpp"

namespace vexo::shell {

namespace {

using namespace std::chrono_literals;

// The feed is a small document; a larger answer is not one.
constexpr std::uint64_t feed_size_cap = 1u << 20;

std::vector<std::string> args_for_mode(const std::string& mode) {
  if (mode == "passive") return {"--passive"};
  if (mode == "quiet") return {"--quiet"};
  if (mode == "basicUi") return {};
  throw Error::format("unknown install mode \"{}\"", mode);
}

Error too_large(std::uint64_t cap) { return Error::format("the installer is larger than {} bytes", cap); }

}  // namespace

Updater Updater::make(const UpdaterSettings& settings, std::shared_ptr<http::Client> client,
                      std::string current_version, std::uint64_t size_cap) {
  try {
    Updater updater;
    updater.feed_url_ = settings.feed_url;
    updater.key_ = parse_minisign_key(settings.public_key);
    updater.installer_args_ = args_for_mode(settings.install_mode);
    auto current = parse_semver(current_version);
    if (!current) throw Error::format("the running version {} is not a semantic version", current_version);
    updater.current_ = std::move(*current);
    updater.current_version_ = std::move(current_version);
    updater.client_ = std::move(client);
    updater.size_cap_ = size_cap;
    return updater;
  } catch (Error& e) {
    throw std::move(e).context("the updater cannot be made from its settings");
  }
}

boost::asio::awaitable<std::optional<UpdateRecord>> Updater::check() const {
  auto request = http::ClientRequest::get(feed_url_);
  request.headers.set("Accept", "application/json");
  request.timeout = 30s;
  request.body_limit = feed_size_cap;
  http::ClientResponse response;
  try {
    response = co_await client_->request(std::move(request));
  } catch (Error& e) {
    throw std::move(e).with_context("fetch the update feed {}", feed_url_);
  }
  if (response.status == 204) co_return std::nullopt;
  if (!response.ok()) {
    throw Error::format("the update feed answered with status: {}", http::status_text(response.status));
  }
  auto entry = parse_update_feed(response.body, update_platform);
  if (compare(entry.version, current_) <= 0) co_return std::nullopt;
  co_return UpdateRecord{.version = std::move(entry.version),
                         .current_version = current_version_,
                         .notes = std::move(entry.notes),
                         .date = std::move(entry.date),
                         .url = std::move(entry.url),
                         .signature = std::move(entry.signature)};
}

boost::asio::awaitable<std::string> Updater::download(const UpdateRecord& record, OnPiece on_piece) const {
  // Both callbacks run on the client's thread while this coroutine waits, so the locals they touch
  // are never used from two threads at once.
  std::string bytes;
  std::optional<std::uint64_t> total;
  const auto cap = size_cap_;
  auto request = http::ClientRequest::get(record.url);
  request.headers.set("Accept", "application/octet-stream");
  request.stall_timeout = 60s;
  request.minimum_rate = http::ClientRequest::MinimumRate{.bytes_per_second = 1024, .window = 60s};
  request.on_head = [&](const http::ResponseHead& head) {
    if (!head.ok()) return false;
    total = head.content_length();
    if (total && *total > cap) throw too_large(cap);
    return true;
  };
  request.on_body = [&](std::string_view piece) {
    if (piece.size() > cap - bytes.size()) throw too_large(cap);
    bytes.append(piece);
    on_piece(piece.size(), total);
    return true;
  };
  http::ClientResponse response;
  try {
    response = co_await client_->request(std::move(request));
  } catch (Error& e) {
    throw std::move(e).with_context("download the installer from {}", record.url);
  }
  if (!response.ok()) {
    throw Error("Download request failed with status: " + http::status_text(response.status));
  }
  if (total && bytes.size() != *total) {
    throw Error::format("the installer's download broke off after {} of {} bytes", bytes.size(), *total);
  }
  if (auto mismatch = minisign_mismatch(key_, record.signature, bytes)) {
    throw Error(*mismatch).context("verify the installer's signature");
  }
  co_return bytes;
}

void Updater::install(const UpdateRecord& record, std::string_view installer) const {
  // The bytes were checked when they were downloaded for this record; checking again costs little
  // and keeps an installer that does not belong to it from ever running.
  if (auto mismatch = minisign_mismatch(key_, record.signature, installer)) {
    throw Error(*mismatch).context("verify the installer's signature");
  }
  run_installer_and_exit(installer, installer_args_);
}

}  // namespace vexo::shell
