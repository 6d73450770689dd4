// Feeds arbitrary bytes to records that nest records, maps and vectors under long and short
// names. A key with escapes is decoded into the reader's one key buffer, and the keys inside its
// value reuse that buffer, so every read is done twice: from the bytes as given and from a copy
// in which each key is written plainly. Both must end alike, with the same error path; whatever
// is accepted must come back unchanged through the writer.
#include "support/json/json.hpp"

#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Always an object: the refusal of the array form is read too.
struct Leaf {
  std::uint32_t size = 0;
  double ratio = 0;
  std::string label;
  std::map<std::string, bool> flags_by_a_rather_long_name;
  std::vector<std::string> tags_under_a_rather_long_name;
};
constexpr auto json_record(std::type_identity<Leaf>) {
  using namespace vexo::json;
  return record("Leaf", object_only, field("size", &Leaf::size), field("ratio", &Leaf::ratio),
                field("label", &Leaf::label),
                field("flags_by_a_rather_long_name", &Leaf::flags_by_a_rather_long_name),
                field("tags_under_a_rather_long_name", &Leaf::tags_under_a_rather_long_name));
}

struct Shelf {
  Leaf p;
  std::optional<Leaf> spare_leaf_with_a_long_name;
  std::vector<Leaf> leaves_under_a_rather_long_name;
  std::map<std::string, Leaf> leaves_by_name;
  std::map<std::string, std::uint32_t> counts_by_a_rather_long_name;
  std::vector<Shelf> shelves_nested_under_a_long_name;
  nlohmann::json extra_value_of_any_shape;
};
constexpr auto json_record(std::type_identity<Shelf>) {
  using namespace vexo::json;
  return record("Shelf", field("p", &Shelf::p),
                field("spare_leaf_with_a_long_name", &Shelf::spare_leaf_with_a_long_name),
                field("leaves_under_a_rather_long_name", &Shelf::leaves_under_a_rather_long_name),
                field("leaves_by_name", &Shelf::leaves_by_name),
                field("counts_by_a_rather_long_name", &Shelf::counts_by_a_rather_long_name),
                field("shelves_nested_under_a_long_name", &Shelf::shelves_nested_under_a_long_name),
                field("extra_value_of_any_shape", &Shelf::extra_value_of_any_shape));
}

void check(bool ok) {
  if (!ok) std::abort();
}

// A whole number that no double holds: strtod overflows on it.
bool beyond_double(std::string_view text) {
  if (text.find_first_of(".eE") != std::string_view::npos) return false;
  std::string copy(text);
  errno = 0;
  double d = std::strtod(copy.c_str(), nullptr);
  return errno == ERANGE && std::isinf(d);
}

// The document again, compact, with every key and string written in the writer's plain form and
// every number as it was written.
struct PlainCopy {
  std::string out;
  bool huge_number = false;

  void value(vexo::json::Reader& r) {
    using vexo::json::Token;
    switch (r.peek()) {
      case Token::Null:
        r.read_null();
        out += "null";
        return;
      case Token::True:
      case Token::False:
        out += r.read_bool() ? "true" : "false";
        return;
      case Token::Number: {
        auto n = r.read_number();
        if (beyond_double(n.text)) huge_number = true;
        out += n.text;
        return;
      }
      case Token::String: {
        std::string s;
        r.read_string(s);
        vexo::json::append_string(out, s);
        return;
      }
      case Token::Object: {
        r.begin_object();
        out += '{';
        bool first = true;
        for (bool more = r.first_member(); more; more = r.next_member(), first = false) {
          if (!first) out += ',';
          vexo::json::append_string(out, r.read_key());
          out += ':';
          value(r);
        }
        out += '}';
        return;
      }
      case Token::Array: {
        r.begin_array();
        out += '[';
        bool first = true;
        for (bool more = r.first_element(); more; more = r.next_element(), first = false) {
          if (!first) out += ',';
          value(r);
        }
        out += ']';
        return;
      }
    }
  }
};

std::optional<PlainCopy> plain_copy(std::string_view text) {
  PlainCopy copy;
  auto step = [&](vexo::json::Reader& r) { copy.value(r); };
  if (vexo::json::detail::run(text, {}, step)) return std::nullopt;
  return copy;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  using namespace vexo::json;

  const auto copy = plain_copy(text);
  if (copy && copy->huge_number) {
    auto dom = read<nlohmann::json>(text);
    check(!dom.ok() && dom.error().message == "number out of range");
  }

  for (auto duplicates : {DuplicateKeys::Fail, DuplicateKeys::LastWins}) {
    const ReadOptions options{.duplicates = duplicates};
    auto shelf = read<Shelf>(text, options);
    if (shelf) {
      std::string once = write_compact(shelf.value());
      auto again = read<Shelf>(once);
      check(again.ok());
      check(write_compact(again.value()) == once);
    } else {
      check(!shelf.error().message.empty());
      check(shelf.error().line >= 1 && shelf.error().column <= size);
    }
    if (!copy) continue;
    auto plain = read<Shelf>(copy->out, options);
    check(plain.ok() == shelf.ok());
    if (shelf) {
      check(write_compact(plain.value()) == write_compact(shelf.value()));
    } else {
      check(plain.error().message == shelf.error().message);
      check(plain.error().path == shelf.error().path);
    }
  }
  return 0;
}
