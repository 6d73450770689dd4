/*
 * Checks the state a new ContentEndpoints starts with and how a Content holder reports its
 * configured base. No network is used: the first test reads the state directly, while the second
 * runs a coroutine on a TestLoop and rewrites the shared configuration between reads.
 */
#include "content/content.hpp"
#include "content/endpoints.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "tests/support/test_loop.hpp"

namespace vexo::content {
namespace {

TEST(ContentEndpoints, StartsEmptyWithBasesTrimmed) {
  ContentEndpoints endpoints(nullptr, "https://service.example//", "https://cdn.example/game-content/");
  EXPECT_EQ(endpoints.service_base, "https://service.example");
  EXPECT_EQ(endpoints.builtin_base, "https://cdn.example/game-content");

  auto state = endpoints.state.try_read();
  ASSERT_TRUE(state);
  EXPECT_TRUE((*state)->entries.empty());
  EXPECT_EQ((*state)->probe, "");
  EXPECT_EQ((*state)->ttl.count(), 0);
  EXPECT_FALSE((*state)->fetched_at);
}

TEST(Content, ConfiguredContentBaseIsNoneForTheBuiltInBase) {
  struct Case {
    std::string base;
    std::optional<std::string> configured;
  };
  const std::string builtin = config::builtin_content_base();
  // The comparison is exact: the built-in base with a slash added counts as configured, and an
  // empty string comes back as a present, empty value.
  const std::vector<Case> cases = {
      {builtin, std::nullopt},
      {builtin + "/", builtin + "/"},
      {"http://127.0.0.1:9000/content", "http://127.0.0.1:9000/content"},
      {"", ""},
  };
  testkit::TestLoop loop;
  auto shared_config = std::make_shared<async::RwLock<config::Config>>();
  auto endpoints = std::make_shared<ContentEndpoints>(nullptr, "https://service.example", builtin);
  Content content(nullptr, shared_config, endpoints);
  EXPECT_EQ(content.endpoints, endpoints);
  for (const auto& c : cases) {
    // The write guard is a temporary that ends with this statement; kept longer, it would block
    // the read on the next line.
    shared_config->try_write().value()->content_base = c.base;
    EXPECT_EQ(loop.run(configured_content_base(content)), c.configured) << c.base;
    // The lock was released: a writer gets in at once.
    EXPECT_TRUE(shared_config->try_write());
  }
}

}  // namespace
}  // namespace vexo::content
