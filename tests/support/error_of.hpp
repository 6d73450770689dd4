// What a piece of test code fails with.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "support/error.hpp"

namespace vexo::testkit {

// The error that `f` throws; when it throws none, the test fails.
template <typename F>
Error error_of(F&& f) {
  try {
    std::forward<F>(f)();
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    return e;
  }
  return Error("no error");
}

// The text of the error that `f` throws, or "(no error)": for tables in which success is one of
// the cases.
template <typename F>
std::string error_text(F&& f) {
  try {
    std::forward<F>(f)();
  } catch (const Error& e) {
    return e.text();
  }
  return "(no error)";
}

}  // namespace vexo::testkit
