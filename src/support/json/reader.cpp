#include "support/json/reader.hpp"

#include "support/json/writer.hpp"
#include "support/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <system_error>

namespace vexo::json {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// A real written with a fraction or exponent. Values beyond double's range fail; values too
// small for it become zero.
bool parse_real(std::string_view text, double& out) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, out);
  if (ec == std::errc()) return ptr == end;
  if (ec != std::errc::result_out_of_range) return false;
  long double wide = 0;
  auto [wptr, wec] = std::from_chars(text.data(), end, wide);
  bool huge;
  if (wec == std::errc()) {
    huge = wide > 1.0L || wide < -1.0L;
  } else {
    auto e = text.find_first_of("eE");
    huge = e == std::string_view::npos || e + 1 >= text.size() || text[e + 1] != '-';
  }
  if (huge) return false;
  out = text.front() == '-' ? -0.0 : 0.0;
  return true;
}

}  // namespace

Token Reader::peek() {
  skip_space();
  if (pos_ >= text_.size()) fail_syntax("EOF while parsing a value");
  switch (text_[pos_]) {
    case 'n':
      return Token::Null;
    case 't':
      return Token::True;
    case 'f':
      return Token::False;
    case '"':
      return Token::String;
    case '{':
      return Token::Object;
    case '[':
      return Token::Array;
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
      return Token::Number;
    default:
      ++pos_;
      fail_syntax("expected value");
  }
}

void Reader::expect_ident(std::string_view word) {
  for (char c : word) {
    if (pos_ >= text_.size()) fail_syntax("EOF while parsing a value");
    if (text_[pos_++] != c) fail_syntax("expected ident");
  }
}

void Reader::read_null() {
  skip_space();
  expect_ident("null");
}

bool Reader::read_bool() {
  skip_space();
  if (pos_ < text_.size() && text_[pos_] == 't') {
    expect_ident("true");
    return true;
  }
  expect_ident("false");
  return false;
}

Number Reader::read_number() {
  Number n = scan_number();
  if (n.kind == Number::Kind::Float && !parse_real(n.text, n.real)) fail_syntax("number out of range");
  return n;
}

Number Reader::scan_number() {
  skip_space();
  Number n;
  const std::size_t start = pos_;
  const std::size_t size = text_.size();
  bool negative = false;
  if (pos_ < size && text_[pos_] == '-') {
    negative = true;
    ++pos_;
  }
  if (pos_ >= size) fail_syntax("EOF while parsing a value");
  char c = text_[pos_];
  if (c == '0') {
    ++pos_;
    if (pos_ < size && is_digit(text_[pos_])) {
      ++pos_;
      fail_syntax("invalid number");
    }
  } else if (is_digit(c)) {
    std::uint64_t m = 0;
    while (pos_ < size && is_digit(text_[pos_])) {
      auto d = static_cast<std::uint64_t>(text_[pos_] - '0');
      if (m > (UINT64_MAX - d) / 10) n.too_long = true;
      m = m * 10 + d;
      ++pos_;
    }
    n.magnitude = n.too_long ? 0 : m;
  } else {
    ++pos_;
    fail_syntax("invalid number");
  }
  bool integer = true;
  auto digits = [&] {
    if (pos_ >= size) fail_syntax("EOF while parsing a value");
    if (!is_digit(text_[pos_])) {
      ++pos_;
      fail_syntax("invalid number");
    }
    while (pos_ < size && is_digit(text_[pos_])) ++pos_;
  };
  if (pos_ < size && text_[pos_] == '.') {
    ++pos_;
    digits();
    integer = false;
  }
  if (pos_ < size && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    ++pos_;
    if (pos_ < size && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    digits();
    integer = false;
  }
  n.text = text_.substr(start, pos_ - start);
  if (integer) {
    // -0 is zero: it fits every unsigned width.
    n.kind = negative && (n.too_long || n.magnitude != 0) ? Number::Kind::Negative : Number::Kind::Unsigned;
    return n;
  }
  n.kind = Number::Kind::Float;
  return n;
}

double Reader::to_double(const Number& n) {
  if (n.kind == Number::Kind::Float) return n.real;
  if (!n.too_long) {
    auto d = static_cast<double>(n.magnitude);
    return n.kind == Number::Kind::Negative ? -d : d;
  }
  double d = 0;
  if (!parse_real(n.text, d)) fail_syntax("number out of range");
  return d;
}

void Reader::read_string(std::string& out) {
  skip_space();
  out.clear();
  ++pos_;  // the opening quote, seen by peek()
  scan_string(&out);
}

std::uint32_t Reader::read_hex4() {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    if (pos_ >= text_.size()) fail_syntax("EOF while parsing a string");
    int h = text::hex_digit_value(text_[pos_++]);
    if (h < 0) fail_syntax("unexpected end of hex escape");
    v = v * 16 + static_cast<std::uint32_t>(h);
  }
  return v;
}

void Reader::scan_string(std::string* out) {
  const std::size_t size = text_.size();
  for (;;) {
    const std::size_t run = pos_;
    while (pos_ < size) {
      auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
      ++pos_;
    }
    if (out) out->append(text_.data() + run, pos_ - run);
    if (pos_ >= size) fail_syntax("EOF while parsing a string");
    auto c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') {
      ++pos_;
      return;
    }
    if (c < 0x20) {
      ++pos_;
      fail_syntax("control character (\\u0000-\\u001F) found while parsing a string");
    }
    if (c >= 0x80) {
      // One UTF-8 sequence: no overlong forms, no surrogates, nothing above U+10FFFF.
      std::size_t need;
      unsigned char lo = 0x80, hi = 0xBF;
      if (c >= 0xC2 && c <= 0xDF) {
        need = 1;
      } else if (c >= 0xE0 && c <= 0xEF) {
        need = 2;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
      } else if (c >= 0xF0 && c <= 0xF4) {
        need = 3;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
      } else {
        ++pos_;
        fail_syntax("invalid UTF-8 in a string");
      }
      const std::size_t seq = pos_++;
      for (std::size_t i = 0; i < need; ++i) {
        if (pos_ >= size) fail_syntax("EOF while parsing a string");
        auto b = static_cast<unsigned char>(text_[pos_++]);
        if (b < lo || b > hi) fail_syntax("invalid UTF-8 in a string");
        lo = 0x80;
        hi = 0xBF;
      }
      if (out) out->append(text_.data() + seq, pos_ - seq);
      continue;
    }
    ++pos_;  // the backslash
    if (pos_ >= size) fail_syntax("EOF while parsing a string");
    char e = text_[pos_++];
    char decoded;
    switch (e) {
      case '"':
        decoded = '"';
        break;
      case '\\':
        decoded = '\\';
        break;
      case '/':
        decoded = '/';
        break;
      case 'b':
        decoded = '\b';
        break;
      case 'f':
        decoded = '\f';
        break;
      case 'n':
        decoded = '\n';
        break;
      case 'r':
        decoded = '\r';
        break;
      case 't':
        decoded = '\t';
        break;
      case 'u': {
        std::uint32_t cp = read_hex4();
        if (cp >= 0xDC00 && cp <= 0xDFFF) fail_syntax("invalid unicode code point");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (pos_ >= size) fail_syntax("EOF while parsing a string");
          if (text_[pos_] != '\\') fail_syntax("lone leading surrogate in hex escape");
          ++pos_;
          if (pos_ >= size) fail_syntax("EOF while parsing a string");
          if (text_[pos_] != 'u') {
            ++pos_;
            fail_syntax("lone leading surrogate in hex escape");
          }
          ++pos_;
          std::uint32_t low = read_hex4();
          if (low < 0xDC00 || low > 0xDFFF) fail_syntax("lone leading surrogate in hex escape");
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        if (out) append_utf8(*out, cp);
        continue;
      }
      default:
        fail_syntax("invalid escape");
    }
    if (out) *out += decoded;
  }
}

void Reader::enter() {
  if (++depth_ > max_depth) fail_syntax(fmt::format("nested more than {} levels deep", max_depth));
}

void Reader::begin_container() {
  skip_space();
  ++pos_;
  enter();
}

bool Reader::first_in(char close, std::string_view eof) {
  skip_space();
  if (pos_ >= text_.size()) fail_syntax(eof);
  if (text_[pos_] == close) {
    ++pos_;
    --depth_;
    return false;
  }
  return true;
}

bool Reader::next_in(char close, std::string_view eof) {
  skip_space();
  if (pos_ >= text_.size()) fail_syntax(eof);
  char c = text_[pos_++];
  if (c == close) {
    --depth_;
    return false;
  }
  if (c != ',') fail_syntax(fmt::format("expected `,` or `{}`", close));
  skip_space();
  if (pos_ < text_.size() && text_[pos_] == close) {
    ++pos_;
    fail_syntax("trailing comma");
  }
  return true;
}

void Reader::begin_object() { begin_container(); }
bool Reader::first_member() { return first_in('}', "EOF while parsing an object"); }
bool Reader::next_member() { return next_in('}', "EOF while parsing an object"); }

void Reader::open_key() {
  skip_space();
  if (pos_ >= text_.size()) fail_syntax("EOF while parsing an object");
  if (text_[pos_] != '"') {
    ++pos_;
    fail_syntax("key must be a string");
  }
  ++pos_;
}

void Reader::expect_colon() {
  skip_space();
  if (pos_ >= text_.size()) fail_syntax("EOF while parsing an object");
  if (text_[pos_++] != ':') fail_syntax("expected `:`");
}

std::string_view Reader::read_key() {
  open_key();
  std::string_view key;
  const std::size_t start = pos_;
  std::size_t end = start;
  while (end < text_.size()) {
    auto c = static_cast<unsigned char>(text_[end]);
    if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
    ++end;
  }
  if (end < text_.size() && text_[end] == '"') {
    key = text_.substr(start, end - start);
    pos_ = end + 1;
  } else {
    key_.clear();
    try {
      scan_string(&key_);
    } catch (detail::Failure& f) {
      f.path.push_back(".?");
      throw;
    }
    key = key_;
  }
  expect_colon();
  return key;
}

void Reader::begin_array() { begin_container(); }
bool Reader::first_element() { return first_in(']', "EOF while parsing a list"); }
bool Reader::next_element() { return next_in(']', "EOF while parsing a list"); }

void Reader::skip_value() {
  // One byte per open container ('{' or '['), kept on the heap instead of the call stack.
  std::string open;
  const std::size_t base = depth_;
  auto skip_key = [&] {
    open_key();
    scan_string(nullptr);
    expect_colon();
  };
  for (;;) {
    bool value_done = true;
    switch (peek()) {
      case Token::Null:
        read_null();
        break;
      case Token::True:
      case Token::False:
        read_bool();
        break;
      case Token::Number:
        // Only its form counts: a value that is skipped has no range to be out of.
        scan_number();
        break;
      case Token::String:
        ++pos_;
        scan_string(nullptr);
        break;
      case Token::Object:
        ++pos_;
        ++depth_;
        if (first_member()) {
          open += '{';
          skip_key();
          value_done = false;
        }
        break;
      case Token::Array:
        ++pos_;
        ++depth_;
        if (first_element()) {
          open += '[';
          value_done = false;
        }
        break;
    }
    while (value_done) {
      if (open.empty()) {
        depth_ = base;
        return;
      }
      if (open.back() == '{') {
        if (next_member()) {
          skip_key();
          value_done = false;
        } else {
          open.pop_back();
        }
      } else if (next_element()) {
        value_done = false;
      } else {
        open.pop_back();
      }
    }
  }
}

void Reader::finish() {
  skip_space();
  if (pos_ < text_.size()) {
    ++pos_;
    fail_syntax("trailing characters");
  }
}

std::string Reader::describe(const Number& n) {
  if (n.kind == Number::Kind::Float) {
    std::string out = "floating point `";
    append_double(out, n.real);
    out += '`';
    return out;
  }
  return fmt::format("integer `{}`", n.text);
}

void Reader::invalid_type(std::string_view expected) {
  std::string met;
  switch (peek()) {
    case Token::Null:
      read_null();
      met = "null";
      break;
    case Token::True:
    case Token::False:
      met = read_bool() ? "boolean `true`" : "boolean `false`";
      break;
    case Token::Number:
      met = describe(read_number());
      break;
    case Token::String: {
      std::string s;
      read_string(s);
      met = fmt::format("string \"{}\"", s);
      break;
    }
    case Token::Object:
      ++pos_;
      met = "map";
      break;
    case Token::Array:
      ++pos_;
      met = "sequence";
      break;
  }
  fail_data(fmt::format("invalid type: {}, expected {}", met, expected));
}

void Reader::invalid_value(std::string_view met, std::string_view expected) {
  fail_data(fmt::format("invalid value: {}, expected {}", met, expected));
}

void Reader::fail_data(std::string message) {
  throw detail::Failure{ErrorClass::Data, std::move(message), pos_, {}};
}

void Reader::fail_syntax(std::string_view message) {
  throw detail::Failure{ErrorClass::Syntax, std::string(message), pos_, {}};
}

std::string ReadError::text() const {
  std::string out;
  if (!path.empty()) {
    out += path;
    out += ": ";
  }
  out += message;
  fmt::format_to(std::back_inserter(out), " at line {} column {}", line, column);
  return out;
}

namespace detail {

std::optional<ReadError> run(std::string_view text, ReadOptions options, FunctionRef<void(Reader&)> read) {
  Reader reader(text, options);
  try {
    read(reader);
    reader.finish();
    return std::nullopt;
  } catch (Failure& f) {
    ReadError e;
    e.kind = f.kind;
    e.message = std::move(f.message);
    const std::size_t offset = std::min(f.offset, text.size());
    const std::string_view before = text.substr(0, offset);
    e.line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    const auto nl = before.rfind('\n');
    e.column = nl == std::string_view::npos ? offset : offset - nl - 1;
    // Segments are ".key" or "[i]", innermost first; a path of nothing but unreadable keys
    // names no place.
    bool only_unknown = std::all_of(f.path.begin(), f.path.end(), [](auto& s) { return s == ".?"; });
    if (!only_unknown) {
      for (auto it = f.path.rbegin(); it != f.path.rend(); ++it) e.path += *it;
      if (!e.path.empty() && e.path.front() == '.') e.path.erase(0, 1);
    }
    return e;
  }
}

}  // namespace detail

}  // namespace vexo::json
