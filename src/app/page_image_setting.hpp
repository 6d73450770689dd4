// The image sources the page's policy names in this program: a setting of the build, kept in a compile
// unit of its own so that a program built for the window tests can carry another value with the same
// code around it.
#pragma once

#include <string_view>

namespace vexo::app {

// Empty: the content network's host and the avatar host over HTTPS (see page_image_sources).
std::string_view page_image_sources_setting() noexcept;

}  // namespace vexo::app
