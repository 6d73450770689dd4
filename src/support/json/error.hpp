// What a failed JSON read reports: the message, the place in the document (path and position)
// and whether the bytes were not JSON at all or JSON that does not fit the target.
#pragma once

#include "support/error.hpp"

#include <cstddef>
#include <string>
#include <utility>
#include <variant>

namespace vexo::json {

enum class ErrorClass {
  Syntax,  // the bytes are not well-formed JSON, end early or carry more after the value
  Data,    // well-formed JSON of the wrong type, out of range, a duplicate or missing field
};

struct ReadError {
  ErrorClass kind = ErrorClass::Syntax;
  std::string message;  // "missing field `x`", "expected value", ...
  std::string path;     // "activity.party.size", "[1].mode"; empty at the top of the document
  std::size_t line = 1;
  std::size_t column = 0;

  bool is_syntax() const { return kind == ErrorClass::Syntax; }
  // "path: message at line L column C" (the path and its ": " only when there is one).
  std::string text() const;
  // The same text as the launcher's error type.
  Error to_error() const { return Error(text()); }
};

// Either the value read or why it could not be read.
template <typename T>
class Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(ReadError error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const ReadError& error() const { return std::get<1>(v_); }

  // The value, or the error thrown as a vexo::Error.
  T value_or_throw() && {
    if (!ok()) throw error().to_error();
    return std::get<0>(std::move(v_));
  }

 private:
  std::variant<T, ReadError> v_;
};

}  // namespace vexo::json
