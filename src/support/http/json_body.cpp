/*
 * Decides from the Content-Type header alone whether a request may go on to a JSON route. The
 * route options carry the check as a function pointer, so the router can call it with only the
 * request head. An empty result lets the request through, while a filled one is the finished 415
 * reply.
 */
#include "support/http/json_body.hpp"

#include "support/log.hpp"

namespace vexo::http {
namespace {

bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

bool is_json_content_type(std::string_view value) {
  for (unsigned char c : value) {
    // Covers the parameters too, so a control or non-ASCII byte after the ";" also fails the
    // value.
    if (c != '\t' && (c < 32 || c > 126)) return false;
  }
  auto essence = trim(value.substr(0, value.find(';')));
  auto slash = essence.find('/');
  if (slash == std::string_view::npos) return false;
  auto type = essence.substr(0, slash);
  // Splitting at the first slash leaves a second one in the subtype, where the token check rejects
  // it: "application/a/json" fails.
  auto subtype = essence.substr(slash + 1);
  if (!is_token(type) || !is_token(subtype) || !iequals(type, "application")) return false;
  if (iequals(subtype, "json")) return true;
  // Only the text after the last "+" counts: "application/a+b+json" passes, "application/json+xml"
  // does not.
  auto plus = subtype.rfind('+');
  return plus != std::string_view::npos && iequals(subtype.substr(plus + 1), "json");
}

std::optional<Response> check_json_content_type(const Request& request) {
  auto value = request.headers.find("Content-Type");
  if (value && is_json_content_type(*value)) return std::nullopt;
  auto reply = Response::text(415, "Expected request with `Content-Type: application/json`");
  log::trace(log::target::http, "rejecting request",
             {{"status", 415}, {"body", reply.body}, {"kind", "content type"}});
  return reply;
}

RouteOptions json_body_route() { return RouteOptions{json_body_limit, &check_json_content_type, {}}; }

}  // namespace vexo::http
