#include <array>

#include "app/commands/commands.hpp"
#include "app/dispatch.hpp"

namespace vexo::app {

namespace {

constexpr std::array<CommandEntry, 33> table = {{
    {"snapshot", commands::snapshot},
    {"login_browser", commands::login_browser},
    {"login_qr", commands::login_qr},
    {"cancel_login", commands::cancel_login},
    {"logout", commands::logout},
    {"refresh_library", commands::refresh_library},
    {"install_title", commands::install_title},
    {"cancel_install", commands::cancel_install},
    {"verify_title", commands::verify_title},
    {"uninstall_title", commands::uninstall_title},
    {"set_channel", commands::set_channel},
    {"set_auto_update", commands::set_auto_update},
    {"play", commands::play},
    {"stop_game", commands::stop_game},
    {"join_friend", commands::join_friend},
    {"save_settings", commands::save_settings},
    {"open_external", commands::open_external},
    {"reveal_install_dir", commands::reveal_install_dir},
    {"hide_window", commands::hide_window},
    {"quit", commands::quit},
    {"notices", commands::notices},
    {"friends", commands::friends},
    {"add_friend", commands::add_friend},
    {"accept_request", commands::accept_request},
    {"decline_request", commands::decline_request},
    {"withdraw_request", commands::withdraw_request},
    {"remove_friend", commands::remove_friend},
    {"conversation", commands::conversation},
    {"send_message", commands::send_message},
    {"set_open_chat", commands::set_open_chat},
    {"check_for_update", commands::check_for_update},
    {"download_update", commands::download_update},
    {"install_update", commands::install_update},
}};

}  // namespace

std::span<const CommandEntry> command_table() { return table; }

}  // namespace vexo::app
