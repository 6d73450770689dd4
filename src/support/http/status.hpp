// HTTP status codes: their standard reason phrases and the "not a success" rule.
#pragma once

#include <string>
#include <string_view>

#include "support/error.hpp"

namespace vexo::http {

// The standard reason phrase of a status ("Not Found"); empty for a code without one.
std::string_view canonical_reason(int status);

// The status, a blank and its standard reason phrase: "404 Not Found", and
// "599 <unknown status code>" for a code without a phrase.
std::string status_text(int status);

inline bool is_success(int status) { return status >= 200 && status <= 299; }

// "{method} {url}: HTTP {status}", tagged Http with the status: the error of a reply whose
// status lies outside 200..299, for callers whose rules make that a failure.
Error status_error(std::string_view method, std::string_view url, int status);

}  // namespace vexo::http
