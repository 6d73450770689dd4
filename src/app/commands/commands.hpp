// The command entry points, one per command, named as the command. Each reads its arguments in the
// table's order, then borrows the state where it uses it, then does its work.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>

#include "app/app.hpp"
#include "app/command_args.hpp"

namespace vexo::app::commands {

using Reply = boost::asio::awaitable<std::string>;

Reply snapshot(App& app, CommandArgs args);
Reply login_browser(App& app, CommandArgs args);
Reply login_qr(App& app, CommandArgs args);
Reply cancel_login(App& app, CommandArgs args);
Reply logout(App& app, CommandArgs args);
Reply refresh_library(App& app, CommandArgs args);
Reply install_title(App& app, CommandArgs args);
Reply cancel_install(App& app, CommandArgs args);
Reply verify_title(App& app, CommandArgs args);
Reply uninstall_title(App& app, CommandArgs args);
Reply set_channel(App& app, CommandArgs args);
Reply set_auto_update(App& app, CommandArgs args);
Reply play(App& app, CommandArgs args);
Reply stop_game(App& app, CommandArgs args);
Reply join_friend(App& app, CommandArgs args);
Reply save_settings(App& app, CommandArgs args);
Reply open_external(App& app, CommandArgs args);
Reply reveal_install_dir(App& app, CommandArgs args);
Reply hide_window(App& app, CommandArgs args);
Reply quit(App& app, CommandArgs args);
Reply notices(App& app, CommandArgs args);
Reply friends(App& app, CommandArgs args);
Reply add_friend(App& app, CommandArgs args);
Reply accept_request(App& app, CommandArgs args);
Reply decline_request(App& app, CommandArgs args);
Reply withdraw_request(App& app, CommandArgs args);
Reply remove_friend(App& app, CommandArgs args);
Reply conversation(App& app, CommandArgs args);
Reply send_message(App& app, CommandArgs args);
Reply set_open_chat(App& app, CommandArgs args);
Reply check_for_update(App& app, CommandArgs args);
Reply download_update(App& app, CommandArgs args);
Reply install_update(App& app, CommandArgs args);

// The JSON null that commands without a result answer.
inline constexpr const char* null_reply = "null";

}  // namespace vexo::app::commands
