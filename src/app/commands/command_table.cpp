#include <array>

#include "app/commands/commands.hpp"
#include "app/dispatch.hpp"

namespace vexo::app {

namespace {

using namespace commands;

constexpr std::array<CommandEntry, 33> table = {{
    {"snapshot", with_state<snapshot>},
    {"login_browser", with_state<login_browser>},
    {"login_qr", with_state<login_qr>},
    {"cancel_login", with_state<cancel_login>},
    {"logout", with_state<logout>},
    {"refresh_library", with_state<refresh_library>},
    {"install_title", with_args<read_id, install_title>},
    {"cancel_install", with_args<read_id, cancel_install>},
    {"verify_title", with_args<read_id, verify_title>},
    {"uninstall_title", with_args<read_id, uninstall_title>},
    {"set_channel", with_args<read_channel_choice, set_channel>},
    {"set_auto_update", with_args<read_auto_update_choice, set_auto_update>},
    {"play", with_args<read_id, play>},
    {"stop_game", with_args<read_id, stop_game>},
    {"join_friend", with_args<read_id, join_friend>},
    {"save_settings", with_args<read_settings, save_settings>},
    {"open_external", open_external},
    {"reveal_install_dir", with_args<read_id, reveal_install_dir>},
    {"hide_window", hide_window},
    {"quit", quit},
    {"notices", with_state<notices>},
    {"friends", with_state<friends>},
    {"add_friend", with_args<read_friend_name, add_friend>},
    {"accept_request", with_args<read_id, accept_request>},
    {"decline_request", with_args<read_id, decline_request>},
    {"withdraw_request", with_args<read_id, withdraw_request>},
    {"remove_friend", with_args<read_id, remove_friend>},
    {"conversation", with_args<read_id, conversation>},
    {"send_message", with_args<read_message, send_message>},
    {"set_open_chat", with_args<read_open_chat, set_open_chat>},
    {"check_for_update", with_state<check_for_update>},
    {"download_update", with_state<download_update>},
    {"install_update", with_state<install_update>},
}};

}  // namespace

std::span<const CommandEntry> command_table() { return table; }

}  // namespace vexo::app
