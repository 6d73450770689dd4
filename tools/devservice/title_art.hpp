// The demo titles' pictures, drawn as SVG: each title its own scene as an icon, a cover and a
// background, so the launcher's art surfaces have something to show in a development run.
#pragma once

#include <string>
#include <string_view>

namespace vexo::devservice {

enum class ArtKind { icon, cover, background };

// The picture of `kind` for the demo title `id` (one of the demo titles' ids) with its `name`.
std::string title_art(std::string_view id, std::string_view name, ArtKind kind);

}  // namespace vexo::devservice
