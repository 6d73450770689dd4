#include "support/json/value.hpp"

#include <limits>
#include <string>

namespace vexo::json {

namespace {

nlohmann::json number_value(Reader& reader, const Number& n) {
  constexpr auto min_magnitude = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
  if (n.kind == Number::Kind::Unsigned && !n.too_long) return n.magnitude;
  if (n.kind == Number::Kind::Negative && !n.too_long && n.magnitude <= min_magnitude) {
    return static_cast<std::int64_t>(0 - n.magnitude);
  }
  return reader.to_double(n);
}

}  // namespace

void read_value(Reader& reader, nlohmann::json& out) {
  switch (reader.peek()) {
    case Token::Null:
      reader.read_null();
      out = nullptr;
      return;
    case Token::True:
    case Token::False:
      out = reader.read_bool();
      return;
    case Token::Number:
      out = number_value(reader, reader.read_number());
      return;
    case Token::String: {
      std::string s;
      reader.read_string(s);
      out = std::move(s);
      return;
    }
    case Token::Object: {
      reader.begin_object();
      out = nlohmann::json::object();
      for (bool more = reader.first_member(); more; more = reader.next_member()) {
        std::string key(reader.read_key());
        nlohmann::json& slot = out[key];
        try {
          read_value(reader, slot);
        } catch (detail::Failure& f) {
          f.path.push_back("." + key);
          throw;
        }
      }
      return;
    }
    case Token::Array: {
      reader.begin_array();
      out = nlohmann::json::array();
      std::size_t i = 0;
      for (bool more = reader.first_element(); more; more = reader.next_element(), ++i) {
        out.push_back(nullptr);
        try {
          read_value(reader, out.back());
        } catch (detail::Failure& f) {
          f.path.push_back("[" + std::to_string(i) + "]");
          throw;
        }
      }
      return;
    }
  }
}

void write_value(Writer& writer, const nlohmann::json& value) {
  using Type = nlohmann::json::value_t;
  switch (value.type()) {
    case Type::boolean:
      writer.boolean(value.get<bool>());
      return;
    case Type::number_integer:
      writer.integer(value.get<std::int64_t>());
      return;
    case Type::number_unsigned:
      writer.integer(value.get<std::uint64_t>());
      return;
    case Type::number_float:
      writer.number(value.get<double>());
      return;
    case Type::string:
      writer.string(value.get_ref<const std::string&>());
      return;
    case Type::array:
      writer.begin_array();
      for (const auto& v : value) write_value(writer, v);
      writer.end_array();
      return;
    case Type::object:
      writer.begin_object();
      for (const auto& [k, v] : value.items()) {
        writer.key(k);
        write_value(writer, v);
      }
      writer.end_object();
      return;
    case Type::null:
    case Type::binary:
    case Type::discarded:
      writer.null();
      return;
  }
}

}  // namespace vexo::json
