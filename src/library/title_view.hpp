// Everything the page knows about one title, and the JSON list the "library" event carries.
#pragma once

#include "support/json/record.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vexo::library {

enum class TitleStatus { NotInstalled, Ready, UpdateAvailable, Working, Broken };

constexpr auto json_enum(std::type_identity<TitleStatus>) {
  return vexo::json::variants<TitleStatus>({{TitleStatus::NotInstalled, "not_installed"},
                                            {TitleStatus::Ready, "ready"},
                                            {TitleStatus::UpdateAvailable, "update_available"},
                                            {TitleStatus::Working, "working"},
                                            {TitleStatus::Broken, "broken"}});
}

struct TitleView {
  std::string id;
  std::string name;
  std::string publisher;
  std::string blurb;
  std::optional<std::string> icon;  // absolute URLs
  std::optional<std::string> cover;
  std::optional<std::string> background;
  std::string channel;
  std::vector<std::string> channels;
  bool auto_update = true;
  TitleStatus status = TitleStatus::NotInstalled;
  std::optional<std::string> installed_version;
  std::optional<std::string> latest_version;
  std::string install_dir;
  std::uint64_t installed_size = 0;
  std::uint64_t download_size = 0;
  bool playable = false;
  std::optional<std::string> error;  // a sentence for the player
  std::optional<std::string> error_detail;

  bool operator==(const TitleView&) const = default;
};

constexpr auto json_record(std::type_identity<TitleView>) {
  using namespace vexo::json;
  return record(
      "TitleView", field("id", &TitleView::id), field("name", &TitleView::name),
      field("publisher", &TitleView::publisher), field("blurb", &TitleView::blurb),
      field("icon", &TitleView::icon), field("cover", &TitleView::cover),
      field("background", &TitleView::background), field("channel", &TitleView::channel),
      field("channels", &TitleView::channels), field("auto_update", &TitleView::auto_update),
      field("status", &TitleView::status), field("installed_version", &TitleView::installed_version),
      field("latest_version", &TitleView::latest_version), field("install_dir", &TitleView::install_dir),
      field("installed_size", &TitleView::installed_size), field("download_size", &TitleView::download_size),
      field("playable", &TitleView::playable), field("error", &TitleView::error),
      field("error_detail", &TitleView::error_detail));
}

// A compact JSON array of the views, every key always present; [] for none.
void serialize_title_views(const std::vector<TitleView>& views, std::string& out);

}  // namespace vexo::library
