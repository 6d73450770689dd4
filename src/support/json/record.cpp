/*
 * Reads a double from whole numbers and reals alike, and builds the failure for text matching no
 * enum variant.
 */
#include "support/json/record.hpp"

#include <fmt/format.h>

namespace vexo::json {

void Codec<double>::read(Reader& r, double& out) {
  if (r.peek() != Token::Number) r.invalid_type("f64");
  // Either call can throw on an out-of-range number, leaving out unchanged.
  out = r.to_double(r.read_number());
}

namespace detail {

void unknown_variant(Reader& r, std::string_view met, const std::string_view* texts, std::size_t n) {
  std::string expected;
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) expected += ", ";
    // Texts none and zstd give "`none`, `zstd`", in table order.
    fmt::format_to(std::back_inserter(expected), "`{}`", texts[i]);
  }
  r.fail_data(fmt::format("unknown variant `{}`, expected one of {}", met, expected));
}

}  // namespace detail

}  // namespace vexo::json
