// The command entry points, one per command, named as the command. A command that uses the state
// comes in two steps: its arguments are read first (the read_ functions, in the order the page's
// errors name them), then the table borrows the state once and hands it to the work. hide_window,
// quit and open_external never borrow it.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "app/app.hpp"
#include "app/command_args.hpp"
#include "config/settings.hpp"

namespace vexo::app::commands {

using Reply = boost::asio::awaitable<std::string>;

// Argument "id", the one argument of most title and friend commands.
inline std::string read_id(const CommandArgs& args) { return args.string("id"); }

struct ChannelChoice {
  std::string id;
  std::string channel;
};
ChannelChoice read_channel_choice(const CommandArgs& args);

struct AutoUpdateChoice {
  std::string id;
  bool on = false;
};
AutoUpdateChoice read_auto_update_choice(const CommandArgs& args);

config::Settings read_settings(const CommandArgs& args);

// Trimmed of white space at both ends.
struct FriendName {
  std::string gamename;
  std::string gametag;
};
FriendName read_friend_name(const CommandArgs& args);

struct MessageToSend {
  std::string id;
  std::string body;
};
MessageToSend read_message(const CommandArgs& args);

struct OpenChatCall {
  std::optional<std::string> id;
  std::uint64_t arrival = 0;
};
OpenChatCall read_open_chat(const CommandArgs& args);

Reply snapshot(App& app, AppState& state);
Reply login_browser(App& app, AppState& state);
Reply login_qr(App& app, AppState& state);
Reply cancel_login(App& app, AppState& state);
Reply logout(App& app, AppState& state);
Reply refresh_library(App& app, AppState& state);
Reply install_title(App& app, AppState& state, std::string id);
Reply cancel_install(App& app, AppState& state, std::string id);
Reply verify_title(App& app, AppState& state, std::string id);
Reply uninstall_title(App& app, AppState& state, std::string id);
Reply set_channel(App& app, AppState& state, ChannelChoice choice);
Reply set_auto_update(App& app, AppState& state, AutoUpdateChoice choice);
Reply play(App& app, AppState& state, std::string id);
Reply stop_game(App& app, AppState& state, std::string id);
Reply join_friend(App& app, AppState& state, std::string id);
Reply save_settings(App& app, AppState& state, config::Settings settings);
Reply open_external(App& app, CommandArgs args);
Reply reveal_install_dir(App& app, AppState& state, std::string id);
Reply hide_window(App& app, CommandArgs args);
Reply quit(App& app, CommandArgs args);
Reply notices(App& app, AppState& state);
Reply friends(App& app, AppState& state);
Reply add_friend(App& app, AppState& state, FriendName name);
Reply accept_request(App& app, AppState& state, std::string id);
Reply decline_request(App& app, AppState& state, std::string id);
Reply withdraw_request(App& app, AppState& state, std::string id);
Reply remove_friend(App& app, AppState& state, std::string id);
Reply conversation(App& app, AppState& state, std::string id);
Reply send_message(App& app, AppState& state, MessageToSend message);
Reply set_open_chat(App& app, AppState& state, OpenChatCall call);
Reply check_for_update(App& app, AppState& state);
Reply download_update(App& app, AppState& state);
Reply install_update(App& app, AppState& state);

// The JSON null that commands without a result answer.
inline constexpr const char* null_reply = "null";

}  // namespace vexo::app::commands
