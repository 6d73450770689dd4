// A credential store in memory whose every step can be made to fail with a text of its own, for
// the account's tests. Safe from any thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "shell/credential_store.hpp"
#include "support/error.hpp"

namespace vexo::account::test_support {

class FakeStore final : public shell::CredentialStore {
 public:
  std::map<std::string, std::string> passwords;  // "service/user" -> password
  std::optional<std::string> entry_fails, set_fails, get_fails, delete_fails;
  // Runs at the start of every set_password, before the store is touched; a test can hold a store
  // there while it does something else.
  std::function<void()> on_set;

  std::unique_ptr<shell::CredentialEntry> entry(std::string_view service, std::string_view user) override {
    if (entry_fails) throw Error(*entry_fails);
    return std::make_unique<Entry>(*this, std::string(service) + "/" + std::string(user));
  }

  // The password under "service/user", read under the store's lock.
  std::optional<std::string> password(const std::string& key) const {
    std::lock_guard lock(mutex_);
    const auto it = passwords.find(key);
    if (it == passwords.end()) return std::nullopt;
    return it->second;
  }

 private:
  class Entry final : public shell::CredentialEntry {
   public:
    Entry(FakeStore& store, std::string key) : store_(store), key_(std::move(key)) {}
    void set_password(std::string_view password) override {
      if (store_.on_set) store_.on_set();
      if (store_.set_fails) throw Error(*store_.set_fails);
      std::lock_guard lock(store_.mutex_);
      store_.passwords[key_] = password;
    }
    std::optional<std::string> get_password() override {
      if (store_.get_fails) throw Error(*store_.get_fails);
      return store_.password(key_);
    }
    bool delete_password() override {
      if (store_.delete_fails) throw Error(*store_.delete_fails);
      std::lock_guard lock(store_.mutex_);
      return store_.passwords.erase(key_) == 1;
    }

   private:
    FakeStore& store_;
    std::string key_;
  };

  mutable std::mutex mutex_;
};

}  // namespace vexo::account::test_support
