// Feeds arbitrary bytes to the body reader of PUT "/presence". A refusal is a 400 (not JSON) or a
// 422 (JSON that does not fit) with its prefix and a position; whatever is accepted is one JSON
// value to another parser too, and comes back unchanged through the writer. The same bytes as the
// value of a key that names no field must be skipped whenever they are one JSON value, however
// deeply they nest.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "bench/fuzz/well_formed.hpp"
#include "localapi/presence_body.hpp"
#include "support/json/json.hpp"

namespace {

using vexo::fuzz::check;
using vexo::localapi::PresenceBody;
using vexo::localapi::read_presence_body;

constexpr std::string_view parse_prefix = "Failed to parse the request body as JSON: ";
constexpr std::string_view fit_prefix = "Failed to deserialize the JSON body into the target type: ";

void check_refusal(const vexo::http::Response& refusal) {
  const std::string_view body = refusal.body;
  check((refusal.status == 400 && body.starts_with(parse_prefix)) ||
        (refusal.status == 422 && body.starts_with(fit_prefix)));
  check(body.find(" at line ") != std::string_view::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto verdict = vexo::fuzz::one_value(text);

  auto read = read_presence_body(text);
  if (auto* refusal = std::get_if<vexo::http::Response>(&read)) {
    // A 422 may come before the reader has seen the rest: it stops at the first fault.
    check_refusal(*refusal);
  } else {
    check(verdict != vexo::fuzz::Verdict::NotValue);
    const std::string once = vexo::json::write_compact(std::get<PresenceBody>(read));
    auto again = read_presence_body(once);
    check(std::holds_alternative<PresenceBody>(again));
    check(vexo::json::write_compact(std::get<PresenceBody>(again)) == once);
  }

  const std::string wrapped = R"({"title":"t","unknown":)" + std::string(text) + "}";
  auto skipped = read_presence_body(wrapped);
  if (auto* refusal = std::get_if<vexo::http::Response>(&skipped)) {
    check_refusal(*refusal);
    check(verdict != vexo::fuzz::Verdict::Value);
  } else if (verdict == vexo::fuzz::Verdict::Value) {
    check(vexo::json::write_compact(std::get<PresenceBody>(skipped)) ==
          vexo::json::write_compact(PresenceBody{.title = "t", .activity = {}}));
  }
  return 0;
}
