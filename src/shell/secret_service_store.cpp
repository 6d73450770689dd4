#include "shell/secret_service_store.hpp"

#include <libsecret/secret.h>

#include <string>
#include <utility>

#include "support/error.hpp"

namespace vexo::shell {
namespace {

const SecretSchema* credential_schema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "games.vexo.launcher.Credential";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"username", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

// Takes the GError that a failed call left and turns it into ours.
Error take_error(GError* error, const char* fallback) {
  Error e(error != nullptr && error->message != nullptr ? error->message : fallback);
  g_clear_error(&error);
  return e;
}

class Attributes {
 public:
  Attributes(const std::string& service, const std::string& user)
      : table_(secret_attributes_build(credential_schema(), "service", service.c_str(), "username",
                                       user.c_str(), nullptr)) {}
  ~Attributes() { g_hash_table_unref(table_); }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;

  GHashTable* get() const { return table_; }

 private:
  GHashTable* table_;
};

class SecretServiceEntry final : public CredentialEntry {
 public:
  SecretServiceEntry(SecretService* service, std::string service_name, std::string user)
      : service_(service), service_name_(std::move(service_name)), user_(std::move(user)) {}
  ~SecretServiceEntry() override { g_object_unref(service_); }
  SecretServiceEntry(const SecretServiceEntry&) = delete;
  SecretServiceEntry& operator=(const SecretServiceEntry&) = delete;

  void set_password(std::string_view password) override {
    const Attributes attributes(service_name_, user_);
    const std::string label = service_name_ + " " + user_;
    // A value with a length, so the password goes over exactly as given.
    SecretValue* value =
        secret_value_new(password.data(), static_cast<gssize>(password.size()), "text/plain");
    GError* error = nullptr;
    const gboolean stored =
        secret_service_store_sync(service_, credential_schema(), attributes.get(), SECRET_COLLECTION_DEFAULT,
                                  label.c_str(), value, nullptr, &error);
    secret_value_unref(value);
    if (!stored) throw take_error(error, "the secret service did not store the password");
  }

  std::optional<std::string> get_password() override {
    const Attributes attributes(service_name_, user_);
    GError* error = nullptr;
    SecretValue* value =
        secret_service_lookup_sync(service_, credential_schema(), attributes.get(), nullptr, &error);
    if (error != nullptr) throw take_error(error, "the secret service failed");
    if (value == nullptr) return std::nullopt;
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    std::string password(bytes, length);
    secret_value_unref(value);
    return password;
  }

  bool delete_password() override {
    const Attributes attributes(service_name_, user_);
    GError* error = nullptr;
    const gboolean deleted =
        secret_service_clear_sync(service_, credential_schema(), attributes.get(), nullptr, &error);
    if (error != nullptr) throw take_error(error, "the secret service failed");
    return deleted;
  }

 private:
  SecretService* service_;
  std::string service_name_;
  std::string user_;
};

}  // namespace

std::unique_ptr<CredentialEntry> SecretServiceStore::entry(std::string_view service, std::string_view user) {
  GError* error = nullptr;
  // Connects to the session bus only; no service is started and nothing is unlocked here.
  SecretService* secret_service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  if (secret_service == nullptr) throw take_error(error, "the secret service cannot be reached");
  return std::make_unique<SecretServiceEntry>(secret_service, std::string(service), std::string(user));
}

}  // namespace vexo::shell
