// The running local API and the state every route handler receives.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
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

// How many game links are open right now; raised and lowered by read-modify-write only.
using LinkCounter = std::atomic<std::uint64_t>;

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
