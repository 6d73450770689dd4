// A second opinion on whether bytes are exactly one JSON value (RFC 8259), from another parser,
// with the depth of its deepest array or object and the number of keys of a top-level object.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vexo::fuzz {

struct Shape {
  std::size_t depth = 0;
  std::size_t top_keys = 0;  // keys of the top-level object, repeats counted
};

namespace detail {

struct ShapeSax : nlohmann::json_sax<nlohmann::json> {
  Shape shape;
  std::size_t depth = 0;
  bool overflow = false;

  bool open() {
    if (++depth > shape.depth) shape.depth = depth;
    return true;
  }
  bool close() {
    --depth;
    return true;
  }
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return open(); }
  bool key(string_t&) override {
    if (depth == 1) ++shape.top_keys;
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    // It refuses numbers beyond a double, which the grammar allows.
    overflow = std::string_view(e.what()).find("number overflow") != std::string_view::npos;
    return false;
  }
};

}  // namespace detail

enum class Verdict { Value, NotValue, Unknown };

// Unknown when the other parser refused a number only for its size, or skipped a byte-order mark
// that is no white space in JSON.
inline Verdict one_value(std::string_view text, Shape* shape = nullptr) {
  if (text.starts_with("\xEF\xBB\xBF")) return Verdict::Unknown;
  // The other parser takes a NUL byte for the end of its input; JSON has no place for one.
  if (text.find('\0') != std::string_view::npos) return Verdict::NotValue;
  detail::ShapeSax sax;
  const bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &sax);
  if (shape) *shape = sax.shape;
  if (ok) return Verdict::Value;
  return sax.overflow ? Verdict::Unknown : Verdict::NotValue;
}

inline void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace vexo::fuzz
