// The service's side of reading a channel pointer: one request for a title's channel, and what its
// answer means (a document, a reason to ask the content network instead, or a failure).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vexo::http {
class Client;
}

namespace vexo::platform {

// Pointers are small; a larger answer is refused rather than kept in memory.
inline constexpr std::uint64_t max_channel_pointer_body = std::uint64_t{4} << 20;

// service_base + "/v1/titles/{title}/channels/{channel}", title and channel each one percent-encoded
// path segment; "", "." and ".." are refused.
std::string channel_pointer_url(std::string_view service_base, std::string_view title,
                                std::string_view channel);

// GETs channel_pointer_url with "?platform=" and the platform id, once, carrying "Bearer " and the
// session token when one is given. The result is the answer as one JSON document (a key given twice
// counts once, with its last value), or nothing when the content network is to be asked instead: no
// answer (logged), a status other than 2xx and 404 (logged), or a 404 whose body mentions
// "unknown_title". Any other 404 fails as Missing with the service's message, else with "nothing has
// been published on {channel}". A 2xx body that cannot be read or is not JSON fails with that error.
boost::asio::awaitable<std::optional<nlohmann::json>> request_channel_pointer(
    http::Client& client, std::string service_base, std::string title, std::string channel,
    std::optional<std::string> session_token);

}  // namespace vexo::platform
