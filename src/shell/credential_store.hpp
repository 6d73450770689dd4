// The platform's store of secrets: one password for each service and user name.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vexo::shell {

// One entry of the store. Every failure is a vexo::Error whose message is the store's own text;
// a missing entry is not a failure.
class CredentialEntry {
 public:
  virtual ~CredentialEntry() = default;

  // Creates the entry, or replaces the password of the one there.
  virtual void set_password(std::string_view password) = 0;
  // nullopt when there is no entry.
  virtual std::optional<std::string> get_password() = 0;
  // False when there was no entry.
  virtual bool delete_password() = 0;
};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // The entry for `service` and `user`; fails (vexo::Error) when the store cannot be reached.
  virtual std::unique_ptr<CredentialEntry> entry(std::string_view service, std::string_view user) = 0;
};

}  // namespace vexo::shell
