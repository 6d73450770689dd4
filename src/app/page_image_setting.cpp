#include "app/page_image_setting.hpp"

namespace vexo::app {

std::string_view page_image_sources_setting() noexcept { return VEXO_PAGE_IMAGE_SOURCES; }

}  // namespace vexo::app
