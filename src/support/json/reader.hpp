// The strict pull reader behind every JSON document the launcher reads. It walks one byte buffer
// and hands out tokens; decoders built on it (records, the DOM) decide what each value must be.
// A fault throws detail::Failure; run() turns it into a ReadError with path, line and column.
#pragma once

#include "support/json/error.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexo::json {

enum class DuplicateKeys {
  Fail,      // a field given twice is "duplicate field `x`"
  LastWins,  // a later value replaces the earlier one (a document read whole, then mapped)
};

struct ReadOptions {
  DuplicateKeys duplicates = DuplicateKeys::Fail;
};

// Containers opened by decoders deeper than this fail, so no input can exhaust the stack.
// Values that are only skipped have no limit: skipping does not recurse.
inline constexpr std::size_t max_depth = 256;

enum class Token { Null, True, False, Number, String, Object, Array };

struct Number {
  enum class Kind { Unsigned, Negative, Float };
  Kind kind = Kind::Unsigned;
  std::uint64_t magnitude = 0;  // integers: the absolute value, when it fits
  bool too_long = false;        // integers: the absolute value does not fit 64 bits
  double real = 0;              // Float: the value
  std::string_view text;        // as written in the document
};

namespace detail {

struct Failure {
  ErrorClass kind;
  std::string message;
  std::size_t offset;             // where the reader stopped
  std::vector<std::string> path;  // innermost segment first, filled while unwinding
};

}  // namespace detail

class Reader {
 public:
  Reader(std::string_view text, ReadOptions options) : text_(text), options_(options) {}

  const ReadOptions& options() const { return options_; }

  // The kind of the next value, after white space; fails at the end of input or on a byte
  // that starts no value.
  Token peek();

  void read_null();
  bool read_bool();
  Number read_number();
  // The number just read as a double: integers to the nearest double. A whole number beyond
  // double's range fails as "number out of range", as a real beyond it does in read_number.
  double to_double(const Number& n);
  void read_string(std::string& out);  // replaces out with the decoded text

  // Objects: for (bool more = r.first_member(); more; more = r.next_member()) { key = r.read_key(); ... }
  void begin_object();
  bool first_member();
  bool next_member();
  // The decoded key, valid until the next key or string is read through the reader.
  std::string_view read_key();

  // Arrays: for (bool more = r.first_element(); more; more = r.next_element()) { ... }
  void begin_array();
  bool first_element();
  bool next_element();

  // Skips one well-formed value of any depth without recursing.
  void skip_value();

  // Fails unless only white space is left.
  void finish();

  // Reads the value met (a scalar whole, a container's opening bracket) and fails with
  // "invalid type: <what was met>, expected <expected>".
  [[noreturn]] void invalid_type(std::string_view expected);
  [[noreturn]] void invalid_value(std::string_view met, std::string_view expected);
  [[noreturn]] void fail_data(std::string message);
  [[noreturn]] void fail_syntax(std::string_view message);

  // "integer `5`", "floating point `1.5`": the description of a number in error texts.
  static std::string describe(const Number& n);

 private:
  void skip_space() {
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return;
      ++pos_;
    }
  }
  void expect_ident(std::string_view rest);
  // read_number without the range check of a real.
  Number scan_number();
  // Decodes the string after its opening quote; with out == nullptr it only validates.
  void scan_string(std::string* out);
  std::uint32_t read_hex4();
  void enter();
  // Shared by objects and arrays: `close` is '}' or ']', `eof` the text for input that ends early.
  void begin_container();
  bool first_in(char close, std::string_view eof);
  bool next_in(char close, std::string_view eof);
  // A key's opening quote, and the ":" after it.
  void open_key();
  void expect_colon();

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t depth_ = 0;
  ReadOptions options_;
  std::string key_;
};

namespace detail {

// Calls read(reader) over text, then requires that only white space follows; any fault becomes
// the ReadError. A function reference keeps the error handling out of every template.
template <typename F>
class FunctionRef;
template <typename R, typename... A>
class FunctionRef<R(A...)> {
 public:
  template <typename F>
  FunctionRef(F& f) : obj_(&f), call_([](void* o, A... a) -> R { return (*static_cast<F*>(o))(a...); }) {}
  R operator()(A... a) const { return call_(obj_, a...); }

 private:
  void* obj_;
  R (*call_)(void*, A...);
};

std::optional<ReadError> run(std::string_view text, ReadOptions options, FunctionRef<void(Reader&)> read);

}  // namespace detail

}  // namespace vexo::json
