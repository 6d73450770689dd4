#include "account/sign_in.hpp"
#include "account/session.hpp"
#include "app/commands/commands.hpp"
#include "app/dispatch.hpp"
#include "social/social.hpp"

namespace vexo::app::commands {

namespace {

Reply start(App& app, CommandArgs args, account::SignInFlow flow) {
  AppState& state = borrow_state(app, args.command());
  co_await account::start_sign_in(state.account, app.clock(), flow);
  co_return null_reply;
}

}  // namespace

Reply login_qr(App& app, CommandArgs args) {
  co_return co_await start(app, std::move(args), account::SignInFlow::Device);
}

Reply login_browser(App& app, CommandArgs args) {
  co_return co_await start(app, std::move(args), account::SignInFlow::Code);
}

Reply cancel_login(App& app, CommandArgs args) {
  AppState& state = borrow_state(app, args.command());
  co_await account::cancel_login(*state.account);
  co_return null_reply;
}

// Logging out also empties the social state, which the account part cannot reach.
Reply logout(App& app, CommandArgs args) {
  AppState& state = borrow_state(app, args.command());
  co_await account::log_out(*state.account);
  co_await social::reset_social(*state.social);
  co_return null_reply;
}

}  // namespace vexo::app::commands
