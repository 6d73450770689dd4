#include "app/update_info.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

namespace vexo::app {

std::string format_update_date(const shell::FeedDate& date) {
  std::string fraction = date.fraction;
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  if (fraction.empty()) fraction = "0";
  const int offset = std::abs(date.offset_seconds);
  return fmt::format("{:04}-{:02}-{:02} {}:{:02}:{:02}.{} {}{:02}:{:02}:{:02}", date.year, date.month,
                     date.day, date.hour, date.minute, date.second, fraction,
                     date.offset_seconds < 0 ? '-' : '+', offset / 3600, offset / 60 % 60, offset % 60);
}

std::string update_info_json(const shell::UpdateRecord& record) {
  nlohmann::ordered_json info;
  info["version"] = record.version.text();
  info["current_version"] = record.current_version;
  info["notes"] = record.notes ? nlohmann::ordered_json(*record.notes) : nlohmann::ordered_json(nullptr);
  info["date"] = record.date ? nlohmann::ordered_json(format_update_date(*record.date))
                             : nlohmann::ordered_json(nullptr);
  return info.dump();
}

std::string downloading_payload(std::uint64_t done_bytes, std::optional<std::uint64_t> total_bytes) {
  return fmt::format(R"({{"done_bytes":{},"phase":"downloading","total_bytes":{}}})", done_bytes,
                     total_bytes ? std::to_string(*total_bytes) : std::string("null"));
}

std::string ready_payload() { return R"({"phase":"ready"})"; }

std::string installing_payload() { return R"({"phase":"installing"})"; }

}  // namespace vexo::app
