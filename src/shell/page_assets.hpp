// The front end's files as the program carries them: each looked up by its path with a leading "/",
// with the content type its name calls for.
#pragma once

#include <span>
#include <string_view>

namespace vexo::shell {

struct PageAsset {
  std::string_view path;  // "/index.html", "/assets/index-1a2b.js"
  std::string_view mime;
  std::string_view bytes;
};

// The built front end, compiled into the program, in path order (defined by the generated table).
std::span<const PageAsset> embedded_page();

// The file for a request path, or nothing. "/" is the entry document.
const PageAsset* find_page_asset(std::span<const PageAsset> assets, std::string_view path);

}  // namespace vexo::shell
