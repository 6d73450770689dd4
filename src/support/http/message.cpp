/*
 * Holds the header lookup and reply building that the router and the route checks share. Fields
 * sit in one flat list, so each lookup is a linear scan with a case-blind name comparison, and
 * repeated names stay as separate entries. The reply builders fill in status, Content-Type and
 * body.
 */
#include "support/http/message.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace vexo::http {
namespace {

// Gives a complete JSON string, surrounding quotes included. The replace handler turns invalid
// UTF-8 into U+FFFD, where the default one would throw.
std::string quote(std::string_view text) {
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

bool iequals(std::string_view a, std::string_view b) {
  auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; };
  // The sizes must be compared first, since std::equal takes its length from a alone and would
  // read past a shorter b.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) {
           return lower(static_cast<unsigned char>(x)) == lower(static_cast<unsigned char>(y));
         });
}

void Headers::set(std::string name, std::string value) {
  // The erase has to come before name is moved from. The new field goes to the end of the list,
  // not to the old one's position.
  erase(name);
  add(std::move(name), std::move(value));
}

void Headers::erase(std::string_view name) {
  std::erase_if(fields_, [&](const Field& f) { return iequals(f.first, name); });
}

std::optional<std::string_view> Headers::find(std::string_view name) const {
  for (const auto& [n, v] : fields_) {
    // The view points into the stored string, so it must not be used after the fields change.
    if (iequals(n, name)) return std::string_view(v);
  }
  return std::nullopt;
}

std::vector<std::string_view> Headers::all(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto& [n, v] : fields_) {
    if (iequals(n, name)) out.emplace_back(v);
  }
  return out;
}

Response Response::empty(unsigned status) {
  Response r;
  r.status = status;
  return r;
}

Response Response::text(unsigned status, std::string body) {
  Response r;
  r.status = status;
  r.headers.add("Content-Type", "text/plain; charset=utf-8");
  r.body = std::move(body);
  return r;
}

Response Response::json(unsigned status, std::string body) {
  Response r;
  r.status = status;
  r.headers.add("Content-Type", "application/json");
  r.body = std::move(body);
  return r;
}

Response Response::json_error(unsigned status, std::string_view code, std::string_view message) {
  // Built by hand so the two members keep this order.
  std::string body = "{\"error\":" + quote(code) + ",\"message\":" + quote(message) + "}";
  return json(status, std::move(body));
}

}  // namespace vexo::http
