#include "localapi/handoff.hpp"

#include "localapi/discovery.hpp"
#include "support/error.hpp"
#include "support/fs.hpp"
#include "support/json/json.hpp"
#include "support/log.hpp"
#include "support/text.hpp"

namespace vexo::localapi {
namespace {

// Far above any hand-off this launcher writes; a larger file is not read at all.
constexpr std::size_t max_handoff_bytes = 64 * 1024;

}  // namespace

std::optional<Handoff> parse_handoff(std::string_view text) {
  auto read = json::read<Handoff>(text);
  if (!read) return std::nullopt;
  Handoff handoff = std::move(read).value();
  if (handoff.port == 0 || !text::is_lower_hex(handoff.secret, 64)) return std::nullopt;
  return handoff;
}

std::optional<Handoff> read_handoff() {
  const auto file = handoff_path();
  try {
    // A folder that someone else controls could hold a hand-off with a secret they know; nothing in
    // it is read or deleted.
    check_discovery_dir(file.parent_path());
  } catch (const std::exception&) {
    return std::nullopt;
  }
  std::optional<std::string> bytes;
  try {
    bytes = fs::read_file_limited(file, max_handoff_bytes, fs::Links::Refuse);
  } catch (const std::exception&) {
    // Absent, too large, a link or unreadable: no hand-off.
  }
  // Whatever is there is used up, taken or not; a link goes itself, its target stays.
  try {
    fs::remove_file_if_exists(file);
  } catch (const std::exception&) {
  }
  if (!bytes) return std::nullopt;
  return parse_handoff(*bytes);
}

std::uint64_t handoff_age(std::int64_t now, std::int64_t written_at) {
  return static_cast<std::uint64_t>(now) - static_cast<std::uint64_t>(written_at);
}

bool is_fresh(std::uint64_t age) { return age < handoff_age_bound; }

std::optional<Handoff> take_fresh_handoff(std::int64_t now) {
  auto handoff = read_handoff();
  if (!handoff) return std::nullopt;
  const std::uint64_t age = handoff_age(now, handoff->written_at);
  // A stamp before 1970 is never fresh, even against a clock that reads 1970 itself.
  if (handoff->written_at < 0 || !is_fresh(age)) {
    log::info(log::target::localapi, "ignoring a stale handoff", {{"age", age}});
    return std::nullopt;
  }
  return handoff;
}

void write_handoff(std::uint16_t port, const std::string& secret, std::int64_t now) {
  const auto file = handoff_path();
  try {
    check_discovery_dir(file.parent_path());
    fs::write_private_file(file,
                           json::write_compact(Handoff{.port = port, .secret = secret, .written_at = now}));
  } catch (const std::exception& e) {
    log::warn(log::target::localapi, "could not write the handoff; a running game will lose its link",
              {{"err", Error::from(e).text()}});
    return;
  }
  log::info(log::target::localapi, "left a handoff for the next launcher", {{"port", port}});
}

}  // namespace vexo::localapi
