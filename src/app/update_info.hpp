// What the page sees of the self-updater: the answer of a check and the "update" event's payloads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "shell/update_feed.hpp"

namespace vexo::app {

// "2026-03-02 12:00:00.0 +00:00:00": the hour without a leading zero, the fraction without trailing
// zeros (at least one digit), the offset as the feed gave it with seconds.
std::string format_update_date(const shell::FeedDate& date);

// {"version","current_version","notes","date"} in that order.
std::string update_info_json(const shell::UpdateRecord& record);

// The "update" payloads, keys in alphabetical order.
std::string downloading_payload(std::uint64_t done_bytes, std::optional<std::uint64_t> total_bytes);
std::string ready_payload();
std::string installing_payload();

}  // namespace vexo::app
