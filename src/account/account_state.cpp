/*
 * Turns the held session record into what the page sees: view_of asks account_status for the
 * status and copies the other fields, and serialize_account_state writes that view as JSON.
 */
#include "account/account_state.hpp"

#include "support/json/json.hpp"

namespace vexo::account {

AccountStatus account_status(const AccountState& state) {
  if (state.session_token) return AccountStatus::SignedIn;
  if (state.pending) return AccountStatus::SigningIn;
  if (state.restoring) return AccountStatus::Restoring;
  return AccountStatus::SignedOut;
}

AccountView view_of(const AccountState& state) {
  return AccountView{account_status(state), state.player, state.expires_at, state.pending, state.error};
}

void serialize_account_state(const AccountView& view, std::string& out) { json::write(out, view); }

}  // namespace vexo::account
