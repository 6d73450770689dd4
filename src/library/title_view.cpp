#include "library/title_view.hpp"

#include "support/json/json.hpp"

namespace vexo::library {

void serialize_title_views(const std::vector<TitleView>& views, std::string& out) { json::write(out, views); }

}  // namespace vexo::library
