#include "shell/page_assets.hpp"

#include <algorithm>

namespace vexo::shell {

const PageAsset* find_page_asset(std::span<const PageAsset> assets, std::string_view path) {
  if (path == "/") path = "/index.html";
  auto it = std::find_if(assets.begin(), assets.end(), [&](const PageAsset& a) { return a.path == path; });
  return it == assets.end() ? nullptr : &*it;
}

}  // namespace vexo::shell
