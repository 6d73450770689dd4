// The page's own scheme: the embedded front end's files with their content types and the content
// security policy as a response header; a path outside the table is not found.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace vexo::shell::gtk {

// Registers the scheme on `context` as secure and CORS-enabled, every answer carrying `csp`.
void register_page_scheme(WebKitWebContext* context, const std::string& csp);

}  // namespace vexo::shell::gtk
