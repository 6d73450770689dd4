// Reading and writing whole documents: any record, string enum, container or nlohmann::json
// value that has a Codec (support/json/record.hpp).
#pragma once

#include "support/json/error.hpp"
#include "support/json/reader.hpp"
#include "support/json/record.hpp"
#include "support/json/value.hpp"
#include "support/json/writer.hpp"

#include <string>
#include <string_view>

namespace vexo::json {

// One value from the start of text; only JSON white space may follow it.
template <typename T>
Result<T> read(std::string_view text, ReadOptions options = {}) {
  T value{};
  auto step = [&](Reader& r) { Codec<T>::read(r, value); };
  if (auto error = detail::run(text, options, step)) return std::move(*error);
  return value;
}

// The same, with a failure thrown as vexo::Error carrying ReadError::text().
template <typename T>
T read_or_throw(std::string_view text, ReadOptions options = {}) {
  return read<T>(text, options).value_or_throw();
}

template <typename T>
void write(std::string& out, const T& value, Layout layout = Layout::Compact) {
  Writer w(out, layout);
  Codec<T>::write(w, value);
}

// Records keep their declared key order; nlohmann::json objects come out in byte order.
template <typename T>
std::string write_compact(const T& value) {
  std::string out;
  write(out, value, Layout::Compact);
  return out;
}

// The config.json layout.
template <typename T>
std::string write_indented(const T& value) {
  std::string out;
  write(out, value, Layout::Indented);
  return out;
}

// A record as a DOM, with the same members and omissions as its written form; its objects
// then hold their keys in byte order wherever the value is written.
template <typename T>
nlohmann::json to_value(const T& value) {
  return read<nlohmann::json>(write_compact(value)).value_or_throw();
}

// A DOM mapped onto a record. A DOM holds each key once, so there are no duplicates to refuse;
// positions in an error refer to the DOM's compact text.
template <typename T>
Result<T> from_value(const nlohmann::json& value) {
  return read<T>(write_compact(value));
}

}  // namespace vexo::json
