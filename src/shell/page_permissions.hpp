// Which of the shell's own commands ("plugin:" + plugin + "|" + command) the page of window "main"
// may call. Anything else is refused before it runs.
#pragma once

#include <string>
#include <string_view>

namespace vexo::shell {

// Whether the command is a shell command at all: the launcher's own commands have no "plugin:".
bool is_plugin_command(std::string_view command);

// The command is in the table for this window, asked by one of the application's own pages.
bool plugin_command_allowed(std::string_view command, std::string_view window_label, bool local_page);

std::size_t allowed_plugin_command_count();

// The page's answer to a refused command.
std::string plugin_command_refused(std::string_view command);

}  // namespace vexo::shell
