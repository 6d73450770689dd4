#include "config/session_url.hpp"

#include "config/config.hpp"
#include "support/log.hpp"
#include "support/text.hpp"

namespace vexo::config {

std::string compute_session_service_url(const EnvLookup& env) {
  std::optional<std::string> value = usable_env(env, "VEXO_SESSION_URL");
  if (!value) return builtin_service_base();
  std::string url(text::trim_white_space(*value));
  while (url.ends_with('/')) url.pop_back();
  log::info(log::target::config, "using the session service from VEXO_SESSION_URL",
            {log::Field::bare("url", url)});
  return url;
}

const std::string& session_service_url() {
  static const std::string url = compute_session_service_url(process_env);
  return url;
}

}  // namespace vexo::config
