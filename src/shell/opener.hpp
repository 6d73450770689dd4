// Opening web addresses and folders with the user's default programs, through the desktop's
// opener (xdg-open found on PATH). Each call returns once the opener has started; the opener
// runs detached and is reaped when it ends.
#pragma once

#include <filesystem>
#include <string_view>

namespace vexo::shell {

// Whether the text begins with "https://" or "http://", compared byte for byte: case matters
// and nothing is trimmed.
bool is_http_url(std::string_view text);

// Hands the text unchanged, as one argument, to the opener.
void open_url(std::string_view url);

// Hands the folder, made absolute, to the opener; an absolute path can never be taken for
// an option or a web address.
void open_folder(const std::filesystem::path& folder);

}  // namespace vexo::shell
