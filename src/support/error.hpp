// The launcher's one error type: a message with a chain of causes, outermost first.
#pragma once

#include <fmt/format.h>

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vexo {

// Kinds that callers test for anywhere in a chain. A kind travels with the error when
// context is added, so a caller never has to search the text.
enum class ErrorKind {
  Missing,    // content that is not there ("{} is not in the bucket")
  Cancelled,  // the work was cancelled on purpose
  Timeout,    // a wait or a transfer ran out of time
  Http,       // a reply with a status outside 200..299; the tag carries the status
};

struct ErrorTag {
  ErrorKind kind;
  std::string detail;  // what the kind is about (the missing address, ...)
  long status = 0;     // the HTTP status for ErrorKind::Http
};

class Error : public std::exception {
 public:
  explicit Error(std::string message);
  Error(std::string message, ErrorTag tag);

  template <typename... Args>
  static Error format(fmt::format_string<Args...> f, Args&&... args) {
    return Error(fmt::format(f, std::forward<Args>(args)...));
  }

  // Wraps any exception: a vexo::Error is copied, Asio's "operation aborted" becomes a Cancelled
  // error ("cancelled"), anything else becomes one message.
  static Error from(const std::exception& e);
  static Error from_current();  // the exception being handled; call inside a catch block

  // Adds an outer context; the old outermost message becomes its cause.
  Error& context(std::string message) &;
  Error&& context(std::string message) &&;
  template <typename... Args>
  Error&& with_context(fmt::format_string<Args...> f, Args&&... args) && {
    return std::move(*this).context(fmt::format(f, std::forward<Args>(args)...));
  }

  Error& tag(ErrorTag tag) &;
  Error&& tag(ErrorTag tag) &&;

  // The outermost message alone.
  const std::string& message() const { return chain_.front(); }
  // Every message, outermost first.
  const std::vector<std::string>& chain() const { return chain_; }
  // The chain joined by ": ".
  std::string text() const;

  bool is(ErrorKind kind) const { return find(kind) != nullptr; }
  const ErrorTag* find(ErrorKind kind) const;
  const std::vector<ErrorTag>& tags() const { return tags_; }

  const char* what() const noexcept override;

 private:
  std::vector<std::string> chain_;
  std::vector<ErrorTag> tags_;
  mutable std::string what_;
};

// Error helpers for common kinds.
Error missing_error(std::string what);  // "{what} is not in the bucket", tagged Missing
Error cancelled_error(std::string message = "cancelled");

// Runs f; any exception it throws leaves with `context` added as the outer message.
template <typename F>
decltype(auto) with_context(std::string_view context, F&& f) {
  try {
    return std::forward<F>(f)();
  } catch (...) {
    throw Error::from_current().context(std::string(context));
  }
}

}  // namespace vexo
