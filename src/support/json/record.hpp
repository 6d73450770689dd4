// Records: a type declares its fields once, in a table found by argument-dependent lookup, and
// that table drives reading (from an object or from the array of its values in field order) and
// writing (an object with the keys in declared order). A record whose documents are always one
// object says so, and then an array is the wrong type:
//   return record("Settings", object_only, required("install_root", &Settings::install_root), ...);
//
//   struct Party {
//     std::string id;
//     std::uint32_t size = 0;
//     std::vector<std::string> actions;
//   };
//   constexpr auto json_record(std::type_identity<Party>) {
//     using namespace vexo::json;
//     return record("Party", field("id", &Party::id, omit_empty), field("size", &Party::size),
//                   field("actions", &Party::actions, omit_empty));
//   }
//
// String enums declare their texts the same way:
//   constexpr auto json_enum(std::type_identity<Compression>) {
//     return vexo::json::variants<Compression>({{Compression::None, "none"}, {Compression::Zstd, "zstd"}});
//   }
#pragma once

#include "support/json/reader.hpp"
#include "support/json/value.hpp"
#include "support/json/writer.hpp"

#include <fmt/format.h>

#include <array>
#include <bitset>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace vexo::json {

enum class Presence {
  Defaulted,  // missing: the member keeps the value the record starts with
  Required,   // missing: "missing field `x`"
};

enum WriteRule : bool {
  always = false,
  omit_empty = true,  // not written when empty: "", [], {}, or an absent optional
};

template <typename C, typename M>
struct Field {
  std::string_view name;
  M C::*member;
  Presence presence;
  WriteRule write;
};

// A field that takes its default when missing. A std::optional member is also absent for null.
template <typename C, typename M>
constexpr Field<C, M> field(std::string_view name, M C::*member, WriteRule write = always) {
  return {name, member, Presence::Defaulted, write};
}

template <typename C, typename M>
constexpr Field<C, M> required(std::string_view name, M C::*member, WriteRule write = always) {
  return {name, member, Presence::Required, write};
}

enum class RecordForm : bool {
  ObjectOrArray,  // an object, or the array of the field values in declared order
  ObjectOnly,     // an object; an array fails as "invalid type: sequence, expected struct <name>"
};
inline constexpr RecordForm object_only = RecordForm::ObjectOnly;

template <typename C, typename... F>
struct RecordTable {
  std::string_view name;  // errors expect "struct <name>"
  RecordForm form;
  std::tuple<F...> fields;
};

template <typename C, typename... M>
constexpr RecordTable<C, Field<C, M>...> record(std::string_view name, Field<C, M>... fields) {
  return {name, RecordForm::ObjectOrArray, {fields...}};
}

template <typename C, typename... M>
constexpr RecordTable<C, Field<C, M>...> record(std::string_view name, RecordForm form,
                                                Field<C, M>... fields) {
  return {name, form, {fields...}};
}

template <typename E>
struct Variant {
  E value;
  std::string_view text;
};

template <typename E, std::size_t N>
constexpr std::array<Variant<E>, N> variants(const Variant<E> (&v)[N]) {
  return std::to_array(v);
}

template <typename T>
concept RecordType = requires {
  json_record(std::type_identity<T>{});
};
template <typename T>
concept EnumType = std::is_enum_v<T> && requires {
  json_enum(std::type_identity<T>{});
};

template <typename T>
struct Codec;

namespace detail {

[[noreturn]] void unknown_variant(Reader& r, std::string_view met, const std::string_view* texts,
                                  std::size_t n);

// Runs f, naming the place it reads if it fails.
template <typename F>
void at(std::string_view key, F&& f) {
  try {
    f();
  } catch (Failure& e) {
    std::string segment;
    segment.reserve(key.size() + 1);
    segment += '.';
    segment += key;
    e.path.push_back(std::move(segment));
    throw;
  }
}

template <typename F>
void at(std::size_t index, F&& f) {
  try {
    f();
  } catch (Failure& e) {
    e.path.push_back(fmt::format("[{}]", index));
    throw;
  }
}

template <typename T>
bool is_empty(const T& v) {
  if constexpr (requires { v.has_value(); }) {
    return !v.has_value();
  } else if constexpr (requires { v.empty(); }) {
    return v.empty();
  } else {
    return false;
  }
}

template <typename I>
struct IntegerName;
template <>
struct IntegerName<std::uint16_t> {
  static constexpr std::string_view value = "u16";
};
template <>
struct IntegerName<std::uint32_t> {
  static constexpr std::string_view value = "u32";
};
template <>
struct IntegerName<std::uint64_t> {
  static constexpr std::string_view value = "u64";
};
template <>
struct IntegerName<std::int32_t> {
  static constexpr std::string_view value = "i32";
};
template <>
struct IntegerName<std::int64_t> {
  static constexpr std::string_view value = "i64";
};

}  // namespace detail

template <>
struct Codec<std::string> {
  static void read(Reader& r, std::string& out) {
    if (r.peek() != Token::String) r.invalid_type("a string");
    r.read_string(out);
  }
  static void write(Writer& w, const std::string& v) { w.string(v); }
};

template <>
struct Codec<bool> {
  static void read(Reader& r, bool& out) {
    Token t = r.peek();
    if (t != Token::True && t != Token::False) r.invalid_type("a boolean");
    out = r.read_bool();
  }
  static void write(Writer& w, bool v) { w.boolean(v); }
};

// Integers take whole numbers only: a fraction or exponent is a real, which is the wrong type;
// a whole number outside the width is the wrong value.
template <typename I>
requires requires { detail::IntegerName<I>::value; }
struct Codec<I> {
  static constexpr std::string_view name = detail::IntegerName<I>::value;

  static void read(Reader& r, I& out) {
    if (r.peek() != Token::Number) r.invalid_type(name);
    Number n = r.read_number();
    if (n.kind == Number::Kind::Float)
      r.fail_data(fmt::format("invalid type: {}, expected {}", Reader::describe(n), name));
    if (n.too_long) r.invalid_value(Reader::describe(n), name);
    if (n.kind == Number::Kind::Unsigned) {
      if (n.magnitude > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) {
        r.invalid_value(Reader::describe(n), name);
      }
      out = static_cast<I>(n.magnitude);
      return;
    }
    if constexpr (std::is_unsigned_v<I>) {
      r.invalid_value(Reader::describe(n), name);
    } else {
      constexpr auto limit = static_cast<std::uint64_t>(std::numeric_limits<I>::max()) + 1;
      if (n.magnitude > limit) r.invalid_value(Reader::describe(n), name);
      out = static_cast<I>(-static_cast<std::int64_t>(n.magnitude - 1) - 1);
    }
  }
  static void write(Writer& w, I v) {
    if constexpr (std::is_unsigned_v<I>) {
      w.integer(static_cast<std::uint64_t>(v));
    } else {
      w.integer(static_cast<std::int64_t>(v));
    }
  }
};

template <>
struct Codec<double> {
  static void read(Reader& r, double& out);
  static void write(Writer& w, double v) { w.number(v); }
};

template <>
struct Codec<nlohmann::json> {
  static void read(Reader& r, nlohmann::json& out) { read_value(r, out); }
  static void write(Writer& w, const nlohmann::json& v) { write_value(w, v); }
};

template <typename T>
struct Codec<std::optional<T>> {
  static void read(Reader& r, std::optional<T>& out) {
    if (r.peek() == Token::Null) {
      r.read_null();
      out.reset();
      return;
    }
    Codec<T>::read(r, out.emplace());
  }
  static void write(Writer& w, const std::optional<T>& v) {
    if (v) {
      Codec<T>::write(w, *v);
    } else {
      w.null();
    }
  }
};

template <typename T>
struct Codec<std::vector<T>> {
  static void read(Reader& r, std::vector<T>& out) {
    if (r.peek() != Token::Array) r.invalid_type("a sequence");
    r.begin_array();
    out.clear();
    std::size_t i = 0;
    for (bool more = r.first_element(); more; more = r.next_element(), ++i) {
      T& slot = out.emplace_back();
      detail::at(i, [&] { Codec<T>::read(r, slot); });
    }
  }
  static void write(Writer& w, const std::vector<T>& v) {
    w.begin_array();
    for (const auto& e : v) Codec<T>::write(w, e);
    w.end_array();
  }
};

// Maps keyed by text, in byte order; a key given twice keeps its last value.
template <typename T>
struct Codec<std::map<std::string, T>> {
  static void read(Reader& r, std::map<std::string, T>& out) {
    if (r.peek() != Token::Object) r.invalid_type("a map");
    r.begin_object();
    out.clear();
    for (bool more = r.first_member(); more; more = r.next_member()) {
      std::string key(r.read_key());
      T value{};
      detail::at(key, [&] { Codec<T>::read(r, value); });
      out.insert_or_assign(std::move(key), std::move(value));
    }
  }
  static void write(Writer& w, const std::map<std::string, T>& v) {
    w.begin_object();
    for (const auto& [k, e] : v) {
      w.key(k);
      Codec<T>::write(w, e);
    }
    w.end_object();
  }
};

template <EnumType E>
struct Codec<E> {
  static constexpr auto table = json_enum(std::type_identity<E>{});

  static void read(Reader& r, E& out) {
    if (r.peek() != Token::String) r.invalid_type("a string");
    std::string text;
    r.read_string(text);
    for (const auto& v : table) {
      if (v.text == text) {
        out = v.value;
        return;
      }
    }
    std::array<std::string_view, table.size()> texts;
    for (std::size_t i = 0; i < table.size(); ++i) texts[i] = table[i].text;
    detail::unknown_variant(r, text, texts.data(), texts.size());
  }
  static void write(Writer& w, E v) {
    for (const auto& e : table) {
      if (e.value == v) return w.string(e.text);
    }
    w.null();
  }
};

template <RecordType T>
struct Codec<T> {
  static constexpr auto table = json_record(std::type_identity<T>{});
  static constexpr std::size_t count = std::tuple_size_v<decltype(table.fields)>;

  static void read(Reader& r, T& out) {
    out = T{};
    switch (r.peek()) {
      case Token::Object:
        return read_object(r, out);
      case Token::Array:
        if (table.form == RecordForm::ObjectOrArray) return read_array(r, out);
        break;
      default:
        break;
    }
    r.invalid_type(fmt::format("struct {}", table.name));
  }

  static void write(Writer& w, const T& v) {
    w.begin_object();
    std::apply([&](const auto&... f) { (write_field(w, v, f), ...); }, table.fields);
    w.end_object();
  }

  // The field's position in the table, or the number of fields for a key that names none.
  static std::size_t index_of(std::string_view key) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      std::size_t found = count;
      (void)((std::get<I>(table.fields).name == key ? (found = I, true) : false) || ...);
      return found;
    }
    (std::make_index_sequence<count>{});
  }

 private:
  template <std::size_t I>
  static void read_at(Reader& r, T& out) {
    const auto& f = std::get<I>(table.fields);
    using M = std::remove_cvref_t<decltype(out.*f.member)>;
    Codec<M>::read(r, out.*f.member);
  }

  static void read_field(Reader& r, T& out, std::size_t i) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (void)((i == I ? (read_at<I>(r, out), true) : false) || ...);
    }
    (std::make_index_sequence<count>{});
  }

  // The declared name of field i, which outlives the reader's key buffer.
  static std::string_view name_of(std::size_t i) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      std::string_view name;
      (void)((i == I ? (name = std::get<I>(table.fields).name, true) : false) || ...);
      return name;
    }
    (std::make_index_sequence<count>{});
  }

  static void check_required(Reader& r, const std::bitset<count>& seen) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (check_one(r, std::get<I>(table.fields), seen[I]), ...);
    }
    (std::make_index_sequence<count>{});
  }

  template <typename F>
  static void check_one(Reader& r, const F& f, bool seen) {
    if (!seen && f.presence == Presence::Required) r.fail_data(fmt::format("missing field `{}`", f.name));
  }

  static void read_object(Reader& r, T& out) {
    r.begin_object();
    std::bitset<count> seen;
    for (bool more = r.first_member(); more; more = r.next_member()) {
      // The key may sit in the reader's key buffer, which the keys inside the value reuse, so a
      // failure's path names the field by its declared name, and an unknown key by a copy.
      std::string_view key = r.read_key();
      std::size_t i = index_of(key);
      if (i == count) {
        std::string unknown(key);
        detail::at(unknown, [&] { r.skip_value(); });
        continue;
      }
      const std::string_view name = name_of(i);
      if (seen[i] && r.options().duplicates == DuplicateKeys::Fail) {
        r.fail_data(fmt::format("duplicate field `{}`", name));
      }
      seen[i] = true;
      detail::at(name, [&] { read_field(r, out, i); });
    }
    check_required(r, seen);
  }

  static void read_array(Reader& r, T& out) {
    r.begin_array();
    std::bitset<count> seen;
    bool more = r.first_element();
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      auto step = [&]<std::size_t J>(std::integral_constant<std::size_t, J>) {
        if (!more) return;
        detail::at(J, [&] { read_at<J>(r, out); });
        seen[J] = true;
        more = r.next_element();
      };
      (step(std::integral_constant<std::size_t, I>{}), ...);
    }
    (std::make_index_sequence<count>{});
    if (more) r.fail_syntax("trailing characters");
    check_required(r, seen);
  }

  template <typename F>
  static void write_field(Writer& w, const T& v, const F& f) {
    const auto& m = v.*f.member;
    if (f.write == omit_empty && detail::is_empty(m)) return;
    w.key(f.name);
    Codec<std::remove_cvref_t<decltype(m)>>::write(w, m);
  }
};

// The position of a key among T's fields ("show" 0, "state" 1, ...), or the number of fields
// for a key that names none.
template <RecordType T>
std::size_t field_index(std::string_view key) {
  return Codec<T>::index_of(key);
}

}  // namespace vexo::json
