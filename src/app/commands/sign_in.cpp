#include "account/sign_in.hpp"
#include "account/session.hpp"
#include "app/commands/commands.hpp"
#include "app/dispatch.hpp"
#include "social/social.hpp"

namespace vexo::app::commands {

namespace {

Reply start(App& app, AppState& state, account::SignInFlow flow) {
  co_await account::start_sign_in(state.account, app.clock(), flow);
  co_return null_reply;
}

}  // namespace

Reply login_qr(App& app, AppState& state) {
  co_return co_await start(app, state, account::SignInFlow::Device);
}

Reply login_browser(App& app, AppState& state) {
  co_return co_await start(app, state, account::SignInFlow::Code);
}

Reply cancel_login(App&, AppState& state) {
  co_await account::cancel_login(*state.account);
  co_return null_reply;
}

// Logging out also empties the social state, which the account part cannot reach.
Reply logout(App&, AppState& state) {
  co_await account::log_out(*state.account);
  co_await social::reset_social(*state.social);
  co_return null_reply;
}

}  // namespace vexo::app::commands
