#include "social/gateway_envelope.hpp"

#include "support/json/json.hpp"

namespace vexo::social {

std::optional<Envelope> read_envelope(std::string_view frame) {
  auto envelope = json::read<Envelope>(frame);
  if (!envelope) return std::nullopt;
  return std::move(envelope).value();
}

}  // namespace vexo::social
