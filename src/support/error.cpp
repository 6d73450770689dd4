/*
 * Keeps an error as a list of messages, outermost at the front, with its tags in a separate list
 * that added context leaves alone. from() and from_current() bring foreign exceptions into this
 * form, and what() caches the joined text until context() changes it.
 */
#include "support/error.hpp"

#include <boost/system/system_error.hpp>

#include <cerrno>
#include <new>

namespace vexo {

Error::Error(std::string message) { chain_.push_back(std::move(message)); }

Error::Error(std::string message, ErrorTag tag) : Error(std::move(message)) {
  tags_.push_back(std::move(tag));
}

Error Error::from(const std::exception& e) {
  // Tested first, because going through what() would flatten the chain and lose the tags.
  if (auto* own = dynamic_cast<const Error*>(&e)) return *own;
  // Asio's word for a wait that a cancel ended, or that a cancelled task tried to begin.
  if (auto* system = dynamic_cast<const boost::system::system_error*>(&e);
      system && system->code() == boost::system::errc::operation_canceled) {
    return cancelled_error();
  }
  return Error(e.what());
}

Error Error::from_current() {
  try {
    // Rethrows to learn the type; with no exception being handled this would terminate the
    // program.
    throw;
  } catch (const std::bad_alloc&) {
    return Error("out of memory");
  } catch (const std::exception& e) {
    return from(e);
  } catch (...) {
    return Error("unknown error");
  }
}

Error& Error::context(std::string message) & {
  chain_.insert(chain_.begin(), std::move(message));
  // Drops the cached text, which lacks the new message.
  what_.clear();
  return *this;
}

// Inside, *this is an lvalue, so this calls the & overload, not itself.
Error&& Error::context(std::string message) && { return std::move(context(std::move(message))); }

Error& Error::tag(ErrorTag tag) & {
  tags_.push_back(std::move(tag));
  return *this;
}

Error&& Error::tag(ErrorTag tag) && { return std::move(this->tag(std::move(tag))); }

std::string Error::text() const {
  std::string out;
  for (size_t i = 0; i < chain_.size(); ++i) {
    if (i > 0) out += ": ";
    out += chain_[i];
  }
  return out;
}

// The earliest tag of a kind wins; the pointer refers into tags_, so adding a tag may invalidate
// it.
const ErrorTag* Error::find(ErrorKind kind) const {
  for (const auto& t : tags_) {
    if (t.kind == kind) return &t;
  }
  return nullptr;
}

const char* Error::what() const noexcept {
  try {
    if (what_.empty()) what_ = text();
    return what_.c_str();
  } catch (...) {
    // Joining may run out of memory, and what() must not throw, so the outermost message stands
    // in.
    return chain_.front().c_str();
  }
}

Error missing_error(std::string what) {
  std::string message = what + " is not in the bucket";
  return Error(std::move(message), ErrorTag{ErrorKind::Missing, std::move(what)});
}

Error cancelled_error(std::string message) {
  return Error(std::move(message), ErrorTag{ErrorKind::Cancelled, {}});
}

}  // namespace vexo
