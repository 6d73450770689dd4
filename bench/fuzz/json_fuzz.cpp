// Feeds arbitrary bytes to the reader: it must never crash, and whatever it accepts must come
// back unchanged through the writer.
#include "support/json/json.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Party {
  std::string id;
  std::uint32_t size = 0;
  std::int64_t at = 0;
  std::vector<std::string> actions;
  std::map<std::string, bool> flags;
};
constexpr auto json_record(std::type_identity<Party>) {
  using namespace vexo::json;
  return record("Party", field("id", &Party::id, omit_empty), required("size", &Party::size),
                field("at", &Party::at), field("actions", &Party::actions), field("flags", &Party::flags));
}

struct Body {
  std::string title;
  std::optional<Party> party;
  std::vector<Body> children;
  nlohmann::json extra;
  double ratio = 0;
};
constexpr auto json_record(std::type_identity<Body>) {
  using namespace vexo::json;
  return record("Body", field("title", &Body::title), field("party", &Body::party, omit_empty),
                field("children", &Body::children), field("extra", &Body::extra),
                field("ratio", &Body::ratio));
}

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  using namespace vexo::json;

  if (auto dom = read<nlohmann::json>(text)) {
    std::string once = write_compact(dom.value());
    auto again = read<nlohmann::json>(once);
    check(again.ok());
    check(write_compact(again.value()) == once);
    auto indented = read<nlohmann::json>(write_indented(dom.value()));
    check(indented.ok() && write_compact(indented.value()) == once);
  } else {
    check(!dom.error().message.empty());
  }

  for (auto duplicates : {DuplicateKeys::Fail, DuplicateKeys::LastWins}) {
    if (auto body = read<Body>(text, {.duplicates = duplicates})) {
      std::string once = write_compact(body.value());
      auto again = read<Body>(once);
      check(again.ok());
      check(write_compact(again.value()) == once);
    } else {
      check(body.error().line >= 1 && body.error().column <= size);
    }
  }
  return 0;
}
