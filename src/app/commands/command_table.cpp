#include <array>

#include "app/commands/commands.hpp"
#include "app/commands/not_built.hpp"
#include "app/dispatch.hpp"

namespace vexo::app {

namespace {

using commands::ArgKind;
using commands::not_built;
using commands::Reply;

constexpr std::string_view library = "the game library";
constexpr std::string_view social = "friends and chat";

Reply verify_title(std::shared_ptr<App> app, CommandArgs args) {
  return not_built(app, args, {{"id", ArgKind::string}}, library);
}
Reply uninstall_title(std::shared_ptr<App> app, CommandArgs args) {
  return not_built(app, args, {{"id", ArgKind::string}}, library);
}
Reply set_channel(std::shared_ptr<App> app, CommandArgs args) {
  return not_built(app, args, {{"id", ArgKind::string}, {"channel", ArgKind::string}}, library);
}
Reply set_auto_update(std::shared_ptr<App> app, CommandArgs args) {
  return not_built(app, args, {{"id", ArgKind::string}, {"on", ArgKind::boolean}}, library);
}
Reply notices(std::shared_ptr<App> app, CommandArgs args) {
  return not_built(app, args, {}, "the notices feed");
}
Reply friends(std::shared_ptr<App> app, CommandArgs args) { return not_built(app, args, {}, social); }
Reply add_friend(std::shared_ptr<App> app, CommandArgs args) {
  return not_built(app, args, {{"gamename", ArgKind::string}, {"gametag", ArgKind::string}}, social);
}
Reply accept_request(std::shared_ptr<App> app, CommandArgs args) {
  return not_built(app, args, {{"id", ArgKind::string}}, social);
}
Reply decline_request(std::shared_ptr<App> app, CommandArgs args) {
  return not_built(app, args, {{"id", ArgKind::string}}, social);
}
Reply withdraw_request(std::shared_ptr<App> app, CommandArgs args) {
  return not_built(app, args, {{"id", ArgKind::string}}, social);
}
Reply remove_friend(std::shared_ptr<App> app, CommandArgs args) {
  return not_built(app, args, {{"id", ArgKind::string}}, social);
}
Reply conversation(std::shared_ptr<App> app, CommandArgs args) {
  return not_built(app, args, {{"id", ArgKind::string}}, social);
}
Reply send_message(std::shared_ptr<App> app, CommandArgs args) {
  return not_built(app, args, {{"id", ArgKind::string}, {"body", ArgKind::string}}, social);
}
Reply set_open_chat(std::shared_ptr<App> app, CommandArgs args) {
  return not_built(app, args, {{"id", ArgKind::optional_string}}, social);
}

constexpr std::array<CommandEntry, 33> table = {{
    {"snapshot", commands::snapshot},
    {"login_browser", commands::login_browser},
    {"login_qr", commands::login_qr},
    {"cancel_login", commands::cancel_login},
    {"logout", commands::logout},
    {"refresh_library", commands::refresh_library},
    {"install_title", commands::install_title},
    {"cancel_install", commands::cancel_install},
    {"verify_title", verify_title},
    {"uninstall_title", uninstall_title},
    {"set_channel", set_channel},
    {"set_auto_update", set_auto_update},
    {"play", commands::play},
    {"stop_game", commands::stop_game},
    {"join_friend", commands::join_friend},
    {"save_settings", commands::save_settings},
    {"open_external", commands::open_external},
    {"reveal_install_dir", commands::reveal_install_dir},
    {"hide_window", commands::hide_window},
    {"quit", commands::quit},
    {"notices", notices},
    {"friends", friends},
    {"add_friend", add_friend},
    {"accept_request", accept_request},
    {"decline_request", decline_request},
    {"withdraw_request", withdraw_request},
    {"remove_friend", remove_friend},
    {"conversation", conversation},
    {"send_message", send_message},
    {"set_open_chat", set_open_chat},
    {"check_for_update", commands::no_updater},
    {"download_update", commands::no_updater},
    {"install_update", commands::no_updater},
}};

}  // namespace

std::span<const CommandEntry> command_table() { return table; }

}  // namespace vexo::app
