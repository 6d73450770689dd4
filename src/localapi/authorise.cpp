#include "localapi/authorise.hpp"

#include <cstddef>
#include <utility>

namespace vexo::localapi {
namespace {

constexpr std::string_view bearer_prefix = "Bearer ";

// A volatile round trip, so the compiler cannot see through the value and reintroduce an
// early exit into the comparison.
unsigned char barrier(unsigned char value) {
  volatile unsigned char kept = value;
  return kept;
}

// 1 when a and b hold the same bytes; both have the same length. Never stops early.
unsigned char same_bytes(std::string_view a, std::string_view b) {
  unsigned char all_equal = 1;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const unsigned diff = static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]);
    // diff is 0..255, so diff - 1 has its top bit set exactly when diff is 0.
    const auto equal = static_cast<unsigned char>((diff - 1u) >> 31);
    all_equal &= barrier(equal);
  }
  return barrier(all_equal);
}

bool is_field_text(std::string_view value) {
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 32 || byte > 126)) return false;
  }
  return true;
}

std::optional<std::string_view> header_token(const http::Headers& headers) {
  const auto value = headers.find("Authorization");
  if (!value || !is_field_text(*value) || !value->starts_with(bearer_prefix)) return std::nullopt;
  return value->substr(bearer_prefix.size());
}

}  // namespace

bool authorise_request(const http::Headers& headers, std::optional<std::string_view> query_secret,
                       std::string_view secret) {
  auto token = header_token(headers);
  if (!token) token = query_secret;
  // Without the empty check, "Bearer " alone would match an empty secret.
  if (!token || secret.empty() || token->size() != secret.size()) return false;
  return same_bytes(*token, secret) == 1;
}

http::Response unauthorised() { return http::Response::text(401, "unauthorised"); }

http::RouteOptions secret_on_head(std::shared_ptr<const std::string> secret, bool from_query,
                                  http::RouteOptions options) {
  options.check_sender = [secret = std::move(secret),
                          from_query](const http::Request& request) -> std::optional<http::Response> {
    std::optional<std::string_view> query_secret;
    if (from_query) {
      if (auto it = request.query.find("secret"); it != request.query.end()) query_secret = it->second;
    }
    if (authorise_request(request.headers, query_secret, *secret)) return std::nullopt;
    return unauthorised();
  };
  return options;
}

}  // namespace vexo::localapi
