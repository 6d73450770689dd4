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

Reply snapshot(std::shared_ptr<App> app, CommandArgs args);
Reply login_browser(std::shared_ptr<App> app, CommandArgs args);
Reply login_qr(std::shared_ptr<App> app, CommandArgs args);
Reply cancel_login(std::shared_ptr<App> app, CommandArgs args);
Reply logout(std::shared_ptr<App> app, CommandArgs args);
Reply refresh_library(std::shared_ptr<App> app, CommandArgs args);
Reply install_title(std::shared_ptr<App> app, CommandArgs args);
Reply cancel_install(std::shared_ptr<App> app, CommandArgs args);
Reply verify_title(std::shared_ptr<App> app, CommandArgs args);
Reply uninstall_title(std::shared_ptr<App> app, CommandArgs args);
Reply set_channel(std::shared_ptr<App> app, CommandArgs args);
Reply set_auto_update(std::shared_ptr<App> app, CommandArgs args);
Reply play(std::shared_ptr<App> app, CommandArgs args);
Reply stop_game(std::shared_ptr<App> app, CommandArgs args);
Reply join_friend(std::shared_ptr<App> app, CommandArgs args);
Reply save_settings(std::shared_ptr<App> app, CommandArgs args);
Reply open_external(std::shared_ptr<App> app, CommandArgs args);
Reply reveal_install_dir(std::shared_ptr<App> app, CommandArgs args);
Reply hide_window(std::shared_ptr<App> app, CommandArgs args);
Reply quit(std::shared_ptr<App> app, CommandArgs args);
Reply notices(std::shared_ptr<App> app, CommandArgs args);
Reply friends(std::shared_ptr<App> app, CommandArgs args);
Reply add_friend(std::shared_ptr<App> app, CommandArgs args);
Reply accept_request(std::shared_ptr<App> app, CommandArgs args);
Reply decline_request(std::shared_ptr<App> app, CommandArgs args);
Reply withdraw_request(std::shared_ptr<App> app, CommandArgs args);
Reply remove_friend(std::shared_ptr<App> app, CommandArgs args);
Reply conversation(std::shared_ptr<App> app, CommandArgs args);
Reply send_message(std::shared_ptr<App> app, CommandArgs args);
Reply set_open_chat(std::shared_ptr<App> app, CommandArgs args);

// The JSON null that commands without a result answer.
inline constexpr const char* null_reply = "null";

}  // namespace vexo::app::commands
