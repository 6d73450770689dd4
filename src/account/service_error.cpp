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

// A ServiceError that must be written as an object.
struct ServiceErrorObject {
  ServiceError value;
};

}  // namespace
}  // namespace vexo::account

namespace vexo::json {

template <>
struct Codec<account::ServiceErrorObject> {
  static void read(Reader& r, account::ServiceErrorObject& out) {
    if (r.peek() != Token::Object) r.invalid_type("struct ServiceError");
    Codec<account::ServiceError>::read(r, out.value);
  }
};

}  // namespace vexo::json

namespace vexo::account {

json::Result<std::string> read_error_message(std::string_view body) {
  auto read = json::read<ServiceErrorObject>(body);
  if (!read) return read.error();
  return std::move(read.value().value.message);
}

json::Result<std::string> decode_service_error(std::string_view body) {
  auto read = json::read<ServiceError>(body);
  if (!read) return read.error();
  return std::move(read.value().message);
}

}  // namespace vexo::account
