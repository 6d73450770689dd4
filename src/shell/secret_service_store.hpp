// The credential store on Linux: the session's Secret Service, through libsecret.
#pragma once

#include "shell/credential_store.hpp"

namespace vexo::shell {

// Entries are items of the default collection, found by their "service" and "username" attributes.
// Without a session bus every call fails at once instead of waiting for a service.
class SecretServiceStore final : public CredentialStore {
 public:
  std::unique_ptr<CredentialEntry> entry(std::string_view service, std::string_view user) override;
};

}  // namespace vexo::shell
