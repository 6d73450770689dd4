// The record of the player's session, and the copy of it that the page sees. The page's copy
// never carries a token: the tokens live in AccountState only.
#pragma once

#include "account/player.hpp"
#include "support/json/record.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace vexo::account {

// The sign-in under way, as the page shows it. The service's login id and poll secret stay with
// the poll task and never come here.
struct PendingSignIn {
  std::string flow{};  // "device" (QR code) or "code" (browser)
  std::optional<std::string> authorize_url{};
  std::optional<std::string> user_code{};
  std::optional<std::string> verification_uri{};
  std::optional<std::string> verification_uri_complete{};
  std::optional<std::string> qr_svg{};
  std::int64_t expires_at = 0;  // Unix seconds

  bool operator==(const PendingSignIn&) const = default;
};

constexpr auto json_record(std::type_identity<PendingSignIn>) {
  using namespace vexo::json;
  return record("PendingSignIn", field("flow", &PendingSignIn::flow),
                field("authorize_url", &PendingSignIn::authorize_url),
                field("user_code", &PendingSignIn::user_code),
                field("verification_uri", &PendingSignIn::verification_uri),
                field("verification_uri_complete", &PendingSignIn::verification_uri_complete),
                field("qr_svg", &PendingSignIn::qr_svg), field("expires_at", &PendingSignIn::expires_at));
}

struct AccountState {
  std::optional<std::string> session_token{};
  std::optional<std::string> refresh_token{};
  std::optional<std::int64_t> expires_at{};  // Unix seconds, as the service reported them
  std::optional<Player> player{};
  std::optional<PendingSignIn> pending{};
  std::optional<std::string> error{};  // why the last sign-in failed, as a sentence
  // True from start until the start-up restore has ended; a sign-out clears it for good.
  bool restoring = true;
};

enum class AccountStatus { Restoring, SignedOut, SigningIn, SignedIn };

constexpr auto json_enum(std::type_identity<AccountStatus>) {
  return vexo::json::variants<AccountStatus>({{AccountStatus::Restoring, "restoring"},
                                              {AccountStatus::SignedOut, "signed_out"},
                                              {AccountStatus::SigningIn, "signing_in"},
                                              {AccountStatus::SignedIn, "signed_in"}});
}

// Derived on every read, never stored: a held session wins over a pending sign-in, which wins
// over the start-up restore.
AccountStatus account_status(const AccountState& state);

struct AccountView {
  AccountStatus status = AccountStatus::Restoring;
  std::optional<Player> player;
  std::optional<std::int64_t> expires_at;
  std::optional<PendingSignIn> pending;
  std::optional<std::string> error;

  bool operator==(const AccountView&) const = default;
};

constexpr auto json_record(std::type_identity<AccountView>) {
  using namespace vexo::json;
  return record("AccountView", field("status", &AccountView::status), field("player", &AccountView::player),
                field("expires_at", &AccountView::expires_at), field("pending", &AccountView::pending),
                field("error", &AccountView::error));
}

// The copy for the page: the status and everything but the tokens and the restoring flag.
AccountView view_of(const AccountState& state);

// The "account" event's payload and snapshot.account: compact, every key always present.
void serialize_account_state(const AccountView& view, std::string& out);

}  // namespace vexo::account
