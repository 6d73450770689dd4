#include "account/service_error.hpp"

#include "support/json/json.hpp"

namespace vexo::account {
namespace {

struct ServiceError {
  std::string message;
};

constexpr auto json_record(std::type_identity<ServiceError>) {
  return json::record("ServiceError", json::field("message", &ServiceError::message));
}

}  // namespace

json::Result<std::string> decode_service_error(std::string_view body) {
  auto read = json::read<ServiceError>(body);
  if (!read) return read.error();
  return std::move(read.value().message);
}

}  // namespace vexo::account
