/*
 * Turns one text message into a typed request, or into nothing. A raw scan first bounds the
 * nesting, then the JSON reader runs a callback that picks the object or the array form by the
 * first token. Both forms look the type text up in one table, collect its fields as strings and
 * hand the row index to the same builder. A wrong shape is thrown as a private exception, which
 * the callback turns into a flag.
 */
#include "localapi/from_game.hpp"

#include <array>
#include <cstddef>
#include <utility>

#include "support/json/reader.hpp"

namespace vexo::localapi {
namespace {

struct Reject {};

// The request's field keys, in the order of their variants.
constexpr std::array<std::string_view, 5> field_keys = {"to", "body", "gamename", "gametag", "request_id"};

// One request type with the fields it needs, in the order both the array form and build use.
struct Variant {
  std::string_view type;
  std::array<int, 2> fields;  // indexes into field_keys, -1 for none
  // Entries of fields in use; loops stop here, so a -1 is never turned into an index.
  std::size_t count;
};

// A row's position is the case number in build, so rows and cases must change together.
constexpr std::array<Variant, 5> variants = {{
    {"chat.send", {0, 1}, 2},
    {"friends.refresh", {-1, -1}, 0},
    {"friend.add", {2, 3}, 2},
    {"friend.accept", {4, -1}, 1},
    {"friend.decline", {4, -1}, 1},
}};

// Brackets outside strings, without parsing; the reader checks the syntax afterwards.
bool nests_too_deep(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // Steps over the escaped character, so \" does not end the string.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // 127 open brackets pass; the 128th rejects the text.
      if (++depth > from_game_max_depth) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // A stray closing bracket at depth 0 is ignored, since the unsigned depth would wrap.
      --depth;
    }
  }
  return false;
}

std::optional<std::size_t> variant_of(std::string_view type) {
  for (std::size_t i = 0; i < variants.size(); ++i) {
    if (variants[i].type == type) return i;
  }
  return std::nullopt;
}

FromGame build(std::size_t variant, std::array<std::string, 2> f) {
  switch (variant) {
    case 0:
      return ChatSend{std::move(f[0]), std::move(f[1])};
    case 1:
      return FriendsRefresh{};
    case 2:
      return FriendAdd{std::move(f[0]), std::move(f[1])};
    case 3:
      return FriendAccept{std::move(f[0])};
    default:
      return FriendDecline{std::move(f[0])};
  }
}

// Peeks first, so a value of another kind gives Reject rather than a reader error.
std::string read_text(json::Reader& r) {
  if (r.peek() != json::Token::String) throw Reject{};
  std::string out;
  r.read_string(out);
  return out;
}

// Members may come in any order, so the fields are gathered first and checked once the type is
// known.
FromGame read_object(json::Reader& r) {
  struct Seen {
    std::size_t times = 0;
    std::optional<std::string> text;  // none: not a string
  };
  std::array<Seen, field_keys.size()> seen{};
  std::size_t type_times = 0;
  std::optional<std::string> type;
  r.begin_object();
  for (bool more = r.first_member(); more; more = r.next_member()) {
    const std::string_view key = r.read_key();
    if (key == "type") {
      ++type_times;
      if (r.peek() == json::Token::String) {
        type.emplace();
        r.read_string(*type);
      } else {
        type.reset();
        r.skip_value();
      }
      continue;
    }
    std::size_t k = 0;
    while (k < field_keys.size() && field_keys[k] != key) ++k;
    if (k == field_keys.size()) {
      // The value must still be consumed for the reader to reach the next member.
      r.skip_value();
      continue;
    }
    // Kept until the type is known: for another variant the key is only ignored.
    ++seen[k].times;
    if (r.peek() == json::Token::String) {
      seen[k].text.emplace();
      r.read_string(*seen[k].text);
    } else {
      seen[k].text.reset();
      r.skip_value();
    }
  }
  if (type_times != 1 || !type) throw Reject{};
  const auto variant = variant_of(*type);
  if (!variant) throw Reject{};
  std::array<std::string, 2> fields;
  for (std::size_t i = 0; i < variants[*variant].count; ++i) {
    auto& s = seen[static_cast<std::size_t>(variants[*variant].fields[i])];
    // Missing, repeated or non-string fields reject: "request_id" given twice has times 2 and
    // fails for friend.accept, yet does no harm to chat.send.
    if (s.times != 1 || !s.text) throw Reject{};
    fields[i] = std::move(*s.text);
  }
  return build(*variant, std::move(fields));
}

FromGame read_array(json::Reader& r) {
  r.begin_array();
  if (!r.first_element()) throw Reject{};
  const auto variant = variant_of(read_text(r));
  if (!variant) throw Reject{};
  std::array<std::string, 2> fields;
  for (std::size_t i = 0; i < variants[*variant].count; ++i) {
    if (!r.next_element()) throw Reject{};
    fields[i] = read_text(r);
  }
  // The array must end here: ["friends.refresh", 1] is rejected.
  if (r.next_element()) throw Reject{};
  return build(*variant, std::move(fields));
}

}  // namespace

std::optional<FromGame> decode_from_game(std::string_view text) {
  if (nests_too_deep(text)) return std::nullopt;
  std::optional<FromGame> request;
  bool rejected = false;
  auto read = [&](json::Reader& r) {
    try {
      const auto token = r.peek();
      if (token == json::Token::Object) {
        request = read_object(r);
      } else if (token == json::Token::Array) {
        request = read_array(r);
      } else {
        rejected = true;
      }
    } catch (const Reject&) {
      rejected = true;
    }
  };
  // The request may already be set when run reports an error, so the error is checked before it is
  // returned.
  if (json::detail::run(text, {}, read) || rejected) return std::nullopt;
  return request;
}

}  // namespace vexo::localapi
