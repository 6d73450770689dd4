// The service's notices and the state of the titles' services, read fresh on every request: the
// launcher keeps no copy of them.
#pragma once

#include "support/json/record.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexo::platform {

struct Platform;

struct Notice {
  std::string id;
  std::string title;
  std::string body;
  std::string title_id;  // empty: the launcher as a whole
  std::string level;
  // The service's own time stamps, passed on as written.
  std::optional<std::string> from;
  std::optional<std::string> until;
  std::optional<std::string> created_at;

  bool operator==(const Notice&) const = default;
};

struct ServiceStatus {
  std::string title_id;  // empty: the launcher as a whole
  std::string state;
  std::string message;
  std::optional<std::string> updated_at;

  bool operator==(const ServiceStatus&) const = default;
};

struct Notices {
  std::vector<Notice> notices;
  std::vector<ServiceStatus> statuses;

  bool operator==(const Notices&) const = default;
};

constexpr auto json_record(std::type_identity<Notice>) {
  using namespace vexo::json;
  return record("Notice", field("id", &Notice::id), field("title", &Notice::title),
                field("body", &Notice::body), field("title_id", &Notice::title_id),
                field("level", &Notice::level), field("from", &Notice::from), field("until", &Notice::until),
                field("created_at", &Notice::created_at));
}

constexpr auto json_record(std::type_identity<ServiceStatus>) {
  using namespace vexo::json;
  return record("ServiceStatus", field("title_id", &ServiceStatus::title_id),
                field("state", &ServiceStatus::state), field("message", &ServiceStatus::message),
                field("updated_at", &ServiceStatus::updated_at));
}

constexpr auto json_record(std::type_identity<Notices>) {
  using namespace vexo::json;
  return record("Notices", field("notices", &Notices::notices), field("statuses", &Notices::statuses));
}

// A feed is a few notices; a larger body is no feed at all.
inline constexpr std::uint64_t max_notices_body = std::uint64_t{4} << 20;

// The service's reply as a feed; nothing when it is not exactly one valid feed (a key given twice,
// a text that is not a string, a list that is null, anything after the value...).
std::optional<Notices> decode_notices(std::string_view body);

// The page's form: compact, every documented key in its order, absent time stamps as null.
std::string serialize_notices(const Notices& notices);

// GETs the service's "/v1/notices", with the signed-in player's session token when there is one.
// Every failure yields the empty feed; only a failed exchange with the service leaves a debug line.
boost::asio::awaitable<Notices> fetch_notices(Platform& platform);

}  // namespace vexo::platform
