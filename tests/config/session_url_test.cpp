/*
 * Checks which service and content addresses the launcher settles on. compute_session_service_url
 * takes its environment lookup as an argument, so many values can be tried in one process, while
 * session_service_url keeps one result for the run. The remaining tests fix the built-in bases and
 * show when a content base counts as configured.
 */
#include "config/session_url.hpp"

#include "config/config.hpp"
#include "support/log.hpp"
#include "tests/shell/scoped_env.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vexo::config {
namespace {

TEST(SessionServiceUrl, FromTheVariableElseBuiltIn) {
  struct Case {
    std::optional<std::string> value;
    std::string url;
    bool logged;
  };
  // White space, Unicode spaces included, is trimmed at both ends before the trailing slashes go;
  // a space inside the address stays. Blank or non-UTF-8 values give the built-in address with no
  // log line, but "///" is not blank and ends up as an empty address.
  const Case cases[] = {
      {std::nullopt, "https://api.vexo.example", false},
      {"https://dev.example:8443", "https://dev.example:8443", true},
      {" \thttps://dev.example:8443/api// \n", "https://dev.example:8443/api", true},
      {"\u3000https://dev.example\u00A0", "https://dev.example", true},
      {"https://dev.example/ a/", "https://dev.example/ a", true},
      {"///", "", true},
      {"", "https://api.vexo.example", false},
      {" \t ", "https://api.vexo.example", false},
      {"https://dev.example/\xFF", "https://api.vexo.example", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("<unset>"));
    // Both recorders live for one case, so lines of an earlier case are not counted here.
    log::Capture capture;
    log::WrittenLines written;
    auto env = [&](std::string_view name) -> std::optional<std::string> {
      return name == "VEXO_SESSION_URL" ? c.value : std::nullopt;
    };
    EXPECT_EQ(compute_session_service_url(env), c.url);
    const auto lines = capture.find("using the session service from VEXO_SESSION_URL", log::target::config);
    if (c.logged) {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].level, log::Level::Info);
      EXPECT_EQ(lines[0].field("url"), c.url);
      // The address stands bare on the written line.
      EXPECT_EQ(written.without_time(),
                std::vector<std::string>{
                    " INFO vexo_launcher_lib::config: using the session service from VEXO_SESSION_URL url=" +
                    c.url});
    } else {
      EXPECT_TRUE(lines.empty());
      EXPECT_TRUE(written.lines().empty());
    }
  }
}

TEST(SessionServiceUrl, ComputedOnceForTheRun) {
  // This is a copy, so the check after the change compares text; the last check compares
  // addresses.
  const std::string first = session_service_url();
  shell::test_support::ScopedEnv changed("VEXO_SESSION_URL", "https://changed.example");
  EXPECT_EQ(session_service_url(), first);
  EXPECT_EQ(&session_service_url(), &session_service_url());
}

TEST(BuiltInBases, HostsOfTheBuild) {
  EXPECT_EQ(builtin_service_base(), "https://api.vexo.example");
  EXPECT_EQ(builtin_content_base(), "https://content.vexo.example/game-content");
}

// The comparison is by exact text: an added slash or a scheme in capitals makes the base a
// configured one, and an empty base comes back as an empty string, not as nullopt.
TEST(ConfiguredContentBase, NoneForTheBuiltInBaseExactly) {
  const std::string builtin = builtin_content_base();
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {builtin, std::nullopt},
      {builtin + "/", builtin + "/"},
      {"HTTPS://content.vexo.example/game-content", "HTTPS://content.vexo.example/game-content"},
      {"https://cdn.example/c", "https://cdn.example/c"},
      {"", ""},
  };
  for (const auto& [base, expected] : cases) {
    Config config;
    config.content_base = base;
    EXPECT_EQ(configured_content_base(config), expected) << base;
  }
  EXPECT_EQ(configured_content_base(default_config()), std::nullopt);
}

}  // namespace
}  // namespace vexo::config
