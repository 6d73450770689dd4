/*
 * Checks the table of page files built into the program: the entry document is found, each asset
 * path it references resolves to non-empty bytes, scripts and styles have the right type, and
 * lookups match paths exactly.
 */
#include "shell/page_assets.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace vexo::shell {
namespace {

TEST(PageAssetsTest, TheEntryDocumentAndEveryFileItNamesAreEmbeddedWithTheirTypes) {
  const PageAsset* index = find_page_asset(embedded_page(), "/index.html");
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(index->mime, "text/html; charset=utf-8");
  // Compares pointers: "/" must give the same table entry, not a copy.
  EXPECT_EQ(find_page_asset(embedded_page(), "/"), index);
  const std::string html(index->bytes);
  // No inline script or style: the policy allows only the page's own files.
  EXPECT_EQ(html.find("<style"), std::string::npos);
  EXPECT_NE(html.find("<div id=\"root\"></div>"), std::string::npos);

  // Group 1 captures the path between the quotes of a src or href that begins with /assets/.
  const std::regex reference(R"((?:src|href)="(/assets/[^"]+)\")");
  int named = 0;
  for (std::sregex_iterator it(html.begin(), html.end(), reference), end; it != end; ++it, ++named) {
    const std::string path = (*it)[1];
    const PageAsset* asset = find_page_asset(embedded_page(), path);
    ASSERT_NE(asset, nullptr) << path;
    EXPECT_FALSE(asset->bytes.empty()) << path;
    if (path.ends_with(".js")) {
      EXPECT_EQ(asset->mime, "text/javascript; charset=utf-8") << path;
    } else if (path.ends_with(".css")) {
      EXPECT_EQ(asset->mime, "text/css; charset=utf-8") << path;
    }
  }
  // Guards the loop above, which would pass without checking anything if the pattern matched
  // nothing.
  EXPECT_GE(named, 2);
  for (const auto& asset : embedded_page()) EXPECT_TRUE(asset.path.starts_with("/")) << asset.path;
}

TEST(PageAssetsTest, APathOutsideTheTableIsNotFound) {
  // Paths are neither normalised nor case-folded, so "/assets/../index.html" does not reach the
  // entry document.
  for (const char* path : {"", "index.html", "/index.htm", "/assets/", "/assets/../index.html", "/INDEX.HTML",
                           "/no/such/file.js"}) {
    EXPECT_EQ(find_page_asset(embedded_page(), path), nullptr) << path;
  }
}

}  // namespace
}  // namespace vexo::shell
