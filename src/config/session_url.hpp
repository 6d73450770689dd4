// The base URL of the maker's service, which every part that calls the service puts its routes under.
#pragma once

#include "config/environment.hpp"

#include <string>

namespace vexo::config {

// VEXO_SESSION_URL when it is set, valid UTF-8 and not blank, trimmed and without its trailing
// "/" (logged, as a development service is then in use); else the built-in service base.
std::string compute_session_service_url(const EnvLookup& env);

// compute_session_service_url over the process environment, the first call's result for the
// whole run: a later change of the variable has no effect.
const std::string& session_service_url();

}  // namespace vexo::config
