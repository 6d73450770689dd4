// The JSON writer: exact bytes in one of two layouts. Escaping is always the same: `"` and `\`
// with a backslash, \b \t \n \f \r, other control characters as \u00xx; nothing else.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vexo::json {

enum class Layout {
  Compact,   // no spaces, no line breaks
  Indented,  // the config.json layout: two spaces a level, "key": value, empty containers {} []
};

class Writer {
 public:
  explicit Writer(std::string& out, Layout layout = Layout::Compact) : out_(out), layout_(layout) {}

  void begin_object();
  void end_object();
  void key(std::string_view name);
  void begin_array();
  void end_array();

  void null();
  void boolean(bool v);
  void string(std::string_view v);
  void integer(std::int64_t v);
  void integer(std::uint64_t v);
  void number(double v);

 private:
  void before_value();
  void newline();

  std::string& out_;
  Layout layout_;
  std::vector<bool> filled_;  // per open container: something has been written into it
  bool after_key_ = false;
};

// Appends v as a JSON string (quotes included).
void append_string(std::string& out, std::string_view v);
// The shortest text that reads back as the same double, always with a fraction or an
// exponent ("2.0", "1e+300"); JSON has no infinity or NaN, so those are written null.
void append_double(std::string& out, double v);

}  // namespace vexo::json
