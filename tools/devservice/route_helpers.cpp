/*
 * Turns raw request text into checked values for the route handlers: a path into decoded segments,
 * a body into a JSON object. Both report bad input as an empty optional and leave the choice of
 * reply to the caller.
 */
#include "tools/devservice/routes.hpp"

namespace vexo::devservice {

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> percent_decoded(std::string_view raw) {
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '%') {
      out.push_back(raw[i]);
      continue;
    }
    // Two digits must follow the sign: "%41" passes with 2 < 3 and gives 4 * 16 + 1 = 65, "A",
    // while "%4" stops here.
    if (i + 2 >= raw.size()) return std::nullopt;
    const int high = hex_digit(raw[i + 1]);
    const int low = hex_digit(raw[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return out;
}

}  // namespace

std::optional<std::vector<std::string>> path_segments(std::string_view path, std::string_view prefix) {
  if (!path.starts_with(prefix)) return std::nullopt;
  path.remove_prefix(prefix.size());
  std::vector<std::string> segments;
  for (;;) {
    // Cutting comes before decoding, so an encoded "%2F" stays inside its segment instead of
    // splitting it.
    const auto cut = path.find('/');
    std::string_view raw = path.substr(0, cut);
    // This also refuses a bare prefix, a doubled slash and a trailing slash, so a returned list
    // has at least one segment.
    if (raw.empty()) return std::nullopt;
    auto decoded = percent_decoded(raw);
    if (!decoded) return std::nullopt;
    segments.push_back(std::move(*decoded));
    if (cut == std::string_view::npos) return segments;
    path.remove_prefix(cut + 1);
  }
}

std::optional<nlohmann::json> json_object_body(const http::Request& request) {
  auto body = nlohmann::json::parse(request.body, nullptr, false);
  if (!body.is_object()) return std::nullopt;
  return body;
}

}  // namespace vexo::devservice
