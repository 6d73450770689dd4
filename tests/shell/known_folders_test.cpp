#include "shell/known_folders.hpp"

#include <gtest/gtest.h>
#include <map>

namespace vexo::shell {
namespace {

KnownFolders folders(std::map<std::string, std::string> env) {
  return KnownFolders([env = std::move(env)](std::string_view name) -> std::optional<std::string> {
    auto found = env.find(std::string(name));
    if (found == env.end()) return std::nullopt;
    return found->second;
  });
}

TEST(KnownFoldersTest, XdgValuesWhenAbsoluteElseHomeFallbacks) {
  struct Case {
    std::string what;
    std::map<std::string, std::string> env;
    std::string roaming;
    std::string local;
  };
  const std::vector<Case> cases = {
      {"set",
       {{"HOME", "/home/p"}, {"XDG_CONFIG_HOME", "/cfg"}, {"XDG_DATA_HOME", "/data"}},
       "/cfg",
       "/data"},
      {"unset", {{"HOME", "/home/p"}}, "/home/p/.config", "/home/p/.local/share"},
      {"empty",
       {{"HOME", "/home/p"}, {"XDG_CONFIG_HOME", ""}, {"XDG_DATA_HOME", ""}},
       "/home/p/.config",
       "/home/p/.local/share"},
      {"relative",
       {{"HOME", "/home/p"}, {"XDG_CONFIG_HOME", "cfg"}, {"XDG_DATA_HOME", "./data"}},
       "/home/p/.config",
       "/home/p/.local/share"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(folders(c.env).roaming(), c.roaming);
    EXPECT_EQ(folders(c.env).local(), c.local);
  }
}

TEST(KnownFoldersTest, HomeFallsBackToTheAccountEntry) {
  const std::filesystem::path account = folders({}).home();
  EXPECT_TRUE(account.is_absolute());
  EXPECT_EQ(folders({{"HOME", "relative"}}).roaming(), account / ".config");
  EXPECT_EQ(folders({}).local(), account / ".local/share");
}

TEST(KnownFoldersTest, TempFromTmpdirElseTmp) {
  EXPECT_EQ(folders({{"TMPDIR", "/scratch"}}).temp(), "/scratch");
  EXPECT_EQ(folders({{"TMPDIR", ""}}).temp(), "/tmp");
  EXPECT_EQ(folders({}).temp(), "/tmp");
}

}  // namespace
}  // namespace vexo::shell
