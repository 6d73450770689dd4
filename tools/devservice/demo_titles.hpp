// The three demo titles, generated at start: a folder per release holding the demo game and some
// data, packed into chunks, manifests and channel pointers, with the catalogue and the pictures.
#pragma once

#include <filesystem>

#include "tools/devservice/dev_state.hpp"

namespace vexo::devservice {

// Writes each release's folder under `root` ("{title}-{channel}"), packs it into `state` and fills
// the catalogue. `game` is the demo game program copied into every release.
void publish_demo_titles(DevState& state, const std::filesystem::path& root,
                         const std::filesystem::path& game);

}  // namespace vexo::devservice
