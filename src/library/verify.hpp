// The verify job: checks every file of a title's installed release against the manifest kept in its
// install record, deletes what does not match, and hands a damaged title to a repairing install.
#pragma once

#include "library/library.hpp"
#include "support/error.hpp"

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace vexo::library {

// The title's error when its files could not be checked at all.
inline constexpr const char* verify_failed_sentence = "The files could not be checked.";

// Deletes the file at once, on the calling thread; the system's error, or nothing.
std::optional<Error> remove_file_at(std::filesystem::path path);

// Starts verify_install for the title as a task of its own and returns at once.
void start_verify(const std::shared_ptr<Library>& library, std::string id);

// Ends at once when the title already has a job. Otherwise "working", then each file of the record's
// manifest in order: its size, then its SHA-256; a file that fails is deleted. When any file failed
// the install record goes too, also when the check stops early (a cancel, a bad path, a read error),
// so a damaged tree never reads as installed. Then: "broken" with the error chain when the check
// could not be carried out, a repairing install when files failed, a refresh when all matched.
boost::asio::awaitable<void> verify_install(std::shared_ptr<Library> library, std::string id);

}  // namespace vexo::library
