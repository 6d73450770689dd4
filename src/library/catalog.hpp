// The catalogue: which titles the service offers the signed-in account, read once per refresh.
#pragma once

#include "library/title.hpp"
#include "support/json/record.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vexo::platform {
struct Platform;
}

namespace vexo::library {

struct Catalog {
  std::uint32_t schema = 0;   // 0 (absent) and 1 are understood
  std::vector<Title> titles;  // in the order the service wants them shown
};

constexpr auto json_record(std::type_identity<Catalog>) {
  using namespace vexo::json;
  return record("Catalog", field("schema", &Catalog::schema), field("titles", &Catalog::titles));
}

// A catalogue lists titles, not releases; a larger reply is refused rather than kept in memory.
inline constexpr std::uint64_t max_catalog_body = std::uint64_t{4} << 20;

// The reply body as exactly one Catalog (object or array form, unknown keys skipped, a repeated key
// and null for a key refused). Fails with the JSON reader's text, position included.
Catalog decode_catalog(std::string_view body);

// "{service base}/v1/catalog"
std::string catalog_url(std::string_view service_base);

// GETs the catalogue on the platform client, as whoever is signed in (no Authorization when nobody
// is), and decodes it. Failures: "read the catalog from {base}" around the client's error when no
// reply (or no whole body of a 2xx reply) arrives; the service's "message", else "HTTP {status}",
// for a status outside 200..299; "decode {url}" around the reader's error; the schema refusal
// ("this catalog is schema {}; this launcher understands up to 1. Update the launcher.").
boost::asio::awaitable<Catalog> read_catalog(platform::Platform& platform);

}  // namespace vexo::library
