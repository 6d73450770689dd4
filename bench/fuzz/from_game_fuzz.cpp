// Feeds arbitrary bytes to the decoder of a game's link requests, checked against a decoder of the
// same rules over another parser's document: both accept the same frames with the same fields.
// Whatever is accepted decodes again, to the same request, from its object form with the keys in
// another order and an ignored key, and from its array form.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "bench/fuzz/well_formed.hpp"
#include "localapi/from_game.hpp"
#include "support/json/json.hpp"

namespace {

using vexo::fuzz::check;
using namespace vexo::localapi;

struct Plain {
  std::string type;
  std::vector<std::string> fields;  // in the order of the variant's table
  bool operator==(const Plain&) const = default;
};

struct Kind {
  std::string_view type;
  std::vector<std::string_view> fields;
};
const Kind kinds[] = {
    {"chat.send", {"to", "body"}},           {"friends.refresh", {}},
    {"friend.add", {"gamename", "gametag"}}, {"friend.accept", {"request_id"}},
    {"friend.decline", {"request_id"}},
};

const Kind* kind_of(std::string_view type) {
  for (const auto& k : kinds) {
    if (k.type == type) return &k;
  }
  return nullptr;
}

Plain plain(const FromGame& request) {
  return std::visit(
      [](const auto& r) -> Plain {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, ChatSend>) return {"chat.send", {r.to, r.body}};
        if constexpr (std::is_same_v<T, FriendsRefresh>) return {"friends.refresh", {}};
        if constexpr (std::is_same_v<T, FriendAdd>) return {"friend.add", {r.gamename, r.gametag}};
        if constexpr (std::is_same_v<T, FriendAccept>) return {"friend.accept", {r.request_id}};
        if constexpr (std::is_same_v<T, FriendDecline>) return {"friend.decline", {r.request_id}};
      },
      request);
}

// The rules over the other parser's document; none when it refuses, unknown when it cannot say.
struct Reference {
  bool known = true;
  std::optional<Plain> request;
};

Reference reference(std::string_view text) {
  vexo::fuzz::Shape shape;
  const auto verdict = vexo::fuzz::one_value(text, &shape);
  if (verdict == vexo::fuzz::Verdict::Unknown) return {false, std::nullopt};
  if (verdict == vexo::fuzz::Verdict::NotValue || shape.depth > from_game_max_depth) return {};
  const auto doc = nlohmann::json::parse(text.begin(), text.end());
  if (doc.is_array()) {
    if (doc.empty() || !doc[0].is_string()) return {};
    const Kind* k = kind_of(doc[0].get_ref<const std::string&>());
    if (!k || doc.size() != k->fields.size() + 1) return {};
    Plain p{std::string(k->type), {}};
    for (std::size_t i = 1; i < doc.size(); ++i) {
      if (!doc[i].is_string()) return {};
      p.fields.push_back(doc[i].get<std::string>());
    }
    return {true, p};
  }
  if (!doc.is_object()) return {};
  // The document keeps one of a repeated key: with repeats, only a frame without one of the
  // request's own keys repeated can still be judged, and that the other parser cannot tell.
  if (shape.top_keys != doc.size()) return {false, std::nullopt};
  const auto type = doc.find("type");
  if (type == doc.end() || !type->is_string()) return {};
  const Kind* k = kind_of(type->get_ref<const std::string&>());
  if (!k) return {};
  Plain p{std::string(k->type), {}};
  for (const auto field : k->fields) {
    const auto value = doc.find(std::string(field));
    if (value == doc.end() || !value->is_string()) return {};
    p.fields.push_back(value->get<std::string>());
  }
  return {true, p};
}

std::string text_of(std::string_view s) {
  std::string out;
  vexo::json::append_string(out, s);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto decoded = decode_from_game(text);
  const auto ref = reference(text);
  if (ref.known) {
    check(decoded.has_value() == ref.request.has_value());
    if (decoded) check(plain(*decoded) == *ref.request);
  } else if (decoded) {
    // Whatever it accepts, another parser reads as one value too.
    check(vexo::fuzz::one_value(text) != vexo::fuzz::Verdict::NotValue);
  }
  if (!decoded) return 0;

  const Plain p = plain(*decoded);
  const Kind* k = kind_of(p.type);
  std::string object = R"({"ignored":[{"type":1}],)";
  std::string array = "[" + text_of(p.type);
  for (std::size_t i = k->fields.size(); i-- > 0;)
    object += text_of(k->fields[i]) + ":" + text_of(p.fields[i]) + ",";
  for (const auto& f : p.fields) array += "," + text_of(f);
  object += R"("type":)" + text_of(p.type) + "}";
  array += "]";
  for (const auto& again : {object, array}) {
    const auto redecoded = decode_from_game(again);
    check(redecoded.has_value());
    check(plain(*redecoded) == p);
  }
  return 0;
}
