#include "content/endpoints.hpp"

#include <utility>

namespace vexo::content {
namespace {

std::string without_trailing_slashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

ContentEndpoints::ContentEndpoints(std::shared_ptr<http::Client> client, std::string service_base,
                                   std::string builtin_base)
    : client(std::move(client)),
      service_base(without_trailing_slashes(std::move(service_base))),
      builtin_base(without_trailing_slashes(std::move(builtin_base))) {}

}  // namespace vexo::content
