// The service's list of content endpoints, as "/v1/content/endpoints" answers it.
#pragma once

#include "support/json/record.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vexo::content {

struct Endpoint {
  std::string url;  // exactly as the service gave it, not trimmed
  std::string region;
  std::int32_t weight = 100;
};

constexpr auto json_record(std::type_identity<Endpoint>) {
  using namespace vexo::json;
  return record("Endpoint", required("url", &Endpoint::url), field("region", &Endpoint::region),
                field("weight", &Endpoint::weight));
}

struct EndpointList {
  std::vector<Endpoint> endpoints;
  std::string probe;      // empty: "catalog.json"
  std::uint64_t ttl = 0;  // seconds; 0: an hour
};

constexpr auto json_record(std::type_identity<EndpointList>) {
  using namespace vexo::json;
  return record("EndpointList", field("endpoints", &EndpointList::endpoints),
                field("probe", &EndpointList::probe), field("ttl", &EndpointList::ttl));
}

// The largest endpoint list accepted; a real one is a few hundred bytes per endpoint.
inline constexpr std::uint64_t max_endpoint_list_body = std::uint64_t{4} << 20;

// Strict decode: a wrong type, a number out of range, an endpoint without url or a key given
// twice fails the whole list.
EndpointList decode_endpoint_list(std::string_view body);

// Keeps only the endpoints whose url starts with "http://" or "https://" in any case, each url
// exactly as given; every other one is dropped with a warning, as no request could be made to it.
std::vector<Endpoint> usable_endpoints(std::vector<Endpoint> endpoints);

}  // namespace vexo::content
