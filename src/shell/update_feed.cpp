#include "shell/update_feed.hpp"

#include <nlohmann/json.hpp>

#include "support/error.hpp"

namespace vexo::shell {

namespace {

using nlohmann::json;

bool digits_at(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int value = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    value = value * 10 + (s[i] - '0');
  }
  out = value;
  return true;
}

int days_in_month(int year, int month) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

std::string text_field(const json& feed, const char* key) {
  const auto& value = feed.at(key);
  if (!value.is_string()) throw Error::format("the update feed's {} is not text", key);
  return value.get<std::string>();
}

std::optional<std::string> optional_text(const json& feed, const char* key) {
  auto it = feed.find(key);
  if (it == feed.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw Error::format("the update feed's {} is not text", key);
  return it->get<std::string>();
}

}  // namespace

std::optional<FeedDate> parse_rfc3339(std::string_view s) {
  FeedDate d;
  if (!digits_at(s, 0, 4, d.year) || s.size() < 19 || s[4] != '-' || !digits_at(s, 5, 2, d.month) ||
      s[7] != '-' || !digits_at(s, 8, 2, d.day) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') ||
      !digits_at(s, 11, 2, d.hour) || s[13] != ':' || !digits_at(s, 14, 2, d.minute) || s[16] != ':' ||
      !digits_at(s, 17, 2, d.second)) {
    return std::nullopt;
  }
  if (d.month < 1 || d.month > 12 || d.day < 1 || d.day > days_in_month(d.year, d.month) || d.hour > 23 ||
      d.minute > 59 || d.second > 59) {
    return std::nullopt;
  }
  std::size_t pos = 19;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') d.fraction.push_back(s[pos++]);
    if (d.fraction.empty() || d.fraction.size() > 9) return std::nullopt;
  }
  if (pos == s.size()) return std::nullopt;
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    int hours = 0;
    int minutes = 0;
    if (!digits_at(s, pos + 1, 2, hours) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
        !digits_at(s, pos + 4, 2, minutes) || hours > 23 || minutes > 59) {
      return std::nullopt;
    }
    d.offset_seconds = (s[pos] == '-' ? -1 : 1) * (hours * 3600 + minutes * 60);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  return d;
}

bool same_release(const UpdateRecord& a, const UpdateRecord& b) {
  return a.version.text() == b.version.text() && a.url == b.url && a.signature == b.signature;
}

FeedEntry parse_update_feed(std::string_view body, std::string_view platform) {
  json feed;
  try {
    feed = json::parse(body);
  } catch (const std::exception& e) {
    throw Error(e.what()).context("read the update feed");
  }
  if (!feed.is_object()) throw Error("the update feed is not a JSON object");

  FeedEntry entry;
  const char* version_key = feed.contains("version") ? "version" : "name";
  if (!feed.contains(version_key)) throw Error("the update feed has no version");
  auto version_text = text_field(feed, version_key);
  std::string_view bare = version_text;
  while (bare.starts_with('v')) bare.remove_prefix(1);
  auto version = parse_semver(bare);
  if (!version) throw Error::format("the update feed's version {} is not a semantic version", version_text);
  entry.version = std::move(*version);
  entry.notes = optional_text(feed, "notes");
  if (auto date = optional_text(feed, "pub_date")) {
    entry.date = parse_rfc3339(*date);
    if (!entry.date) throw Error::format("the update feed's pub_date {} is not an RFC 3339 date-time", *date);
  }

  const json* source = &feed;
  if (auto it = feed.find("platforms"); it != feed.end()) {
    if (!it->is_object()) throw Error("the update feed's platforms is not an object");
    auto found = it->find(std::string(platform));
    if (found == it->end() || !found->is_object()) {
      throw Error::format("the update feed has no entry for {}", platform);
    }
    source = &*found;
  } else if (!feed.contains("url") || !feed.contains("signature")) {
    throw Error::format("the update feed has no entry for {}", platform);
  }
  if (!source->contains("url") || !source->contains("signature")) {
    throw Error::format("the update feed's entry for {} lacks url or signature", platform);
  }
  entry.url = text_field(*source, "url");
  entry.signature = text_field(*source, "signature");
  return entry;
}

}  // namespace vexo::shell
