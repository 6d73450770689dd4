#include "content/endpoint_list.hpp"

#include "support/http/message.hpp"
#include "support/json/json.hpp"
#include "support/log.hpp"

namespace vexo::content {

namespace {

// A scheme is case-insensitive: "HTTPS://" names the same scheme as "https://".
bool starts_with_scheme(std::string_view url, std::string_view scheme) {
  return url.size() >= scheme.size() && http::iequals(url.substr(0, scheme.size()), scheme);
}

}  // namespace

EndpointList decode_endpoint_list(std::string_view body) { return json::read_or_throw<EndpointList>(body); }

std::vector<Endpoint> usable_endpoints(std::vector<Endpoint> endpoints) {
  std::vector<Endpoint> kept;
  kept.reserve(endpoints.size());
  for (auto& endpoint : endpoints) {
    const std::string_view url = endpoint.url;
    if (starts_with_scheme(url, "http://") || starts_with_scheme(url, "https://")) {
      kept.push_back(std::move(endpoint));
    } else {
      log::warn(log::target::endpoints, "content endpoint is not an http or https url; dropped",
                {{"url", endpoint.url}, {"region", endpoint.region}});
    }
  }
  return kept;
}

}  // namespace vexo::content
