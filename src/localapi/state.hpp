// The running local API and the state every route handler receives.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

namespace vexo::shell {
class EventSink;
}
namespace vexo::account {
struct Account;
}
namespace vexo::social {
struct Social;
}

namespace vexo::localapi {

// How many game links are open right now. Readers take the count without a lock; links that begin or
// end at the same moment change it and tell the page in one turn each, so the page gets the counts
// in the order they were reached and the last one it gets is the one that stands.
class LinkCounter {
 public:
  explicit LinkCounter(std::uint64_t count = 0) : count_(count) {}
  LinkCounter(const LinkCounter&) = delete;
  LinkCounter& operator=(const LinkCounter&) = delete;

  std::uint64_t load() const { return count_.load(); }
  void store(std::uint64_t count) {
    std::lock_guard turn(turn_);
    count_.store(count);
  }

  // Raises the count by one (`connected`) or lowers it by one, never below 0, and calls
  // `tell(count)` with the new count before the next change can begin.
  template <typename Tell>
  void change(bool connected, Tell&& tell) {
    std::lock_guard turn(turn_);
    const std::uint64_t old = count_.load();
    const std::uint64_t now = connected ? old + 1 : (old == 0 ? 0 : old - 1);
    count_.store(now);
    tell(now);
  }

 private:
  std::mutex turn_;
  std::atomic<std::uint64_t> count_;
};

// Made once at start; only the counter changes afterwards, so readers need no lock.
struct LocalApi {
  std::uint16_t port = 0;  // on 127.0.0.1, as the system reported it after binding
  std::string secret;
  std::filesystem::path lockfile;  // launcher.json as write_lockfile returned it
  std::shared_ptr<LinkCounter> links;
};

// Every handler gets its own copy; copies share every member.
struct LocalApiState {
  shell::EventSink& events;  // outlives the server and every link
  std::shared_ptr<account::Account> account;
  std::shared_ptr<social::Social> social;
  std::shared_ptr<const std::string> secret;  // also held by the lockfile keeper
  std::shared_ptr<LinkCounter> links;         // the same object as LocalApi::links
};

}  // namespace vexo::localapi
