#include "support/json/record.hpp"

#include <charconv>

namespace vexo::json {

void Codec<double>::read(Reader& r, double& out) {
  if (r.peek() != Token::Number) r.invalid_type("f64");
  Number n = r.read_number();
  if (n.kind == Number::Kind::Float) {
    out = n.real;
  } else if (n.too_long) {
    std::from_chars(n.text.data(), n.text.data() + n.text.size(), out);
  } else {
    out = static_cast<double>(n.magnitude);
    if (n.kind == Number::Kind::Negative) out = -out;
  }
}

namespace detail {

void unknown_variant(Reader& r, std::string_view met, const std::string_view* texts, std::size_t n) {
  std::string expected;
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) expected += ", ";
    fmt::format_to(std::back_inserter(expected), "`{}`", texts[i]);
  }
  r.fail_data(fmt::format("unknown variant `{}`, expected one of {}", met, expected));
}

}  // namespace detail

}  // namespace vexo::json
