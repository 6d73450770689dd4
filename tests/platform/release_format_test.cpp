/*
 * Pins the identifiers of a linux/x86_64 build and two compatibility checks that fail in different
 * ways: a schema above 1 throws an error with an exact text, whereas a foreign platform merely
 * returns false.
 */
#include "platform/release_format.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support/error.hpp"

namespace vexo::platform {
namespace {

TEST(ReleaseFormat, PlatformIdsOfThisBuild) {
  EXPECT_EQ(platform_id(), "linux/x86_64");
  EXPECT_EQ(platform_file_id(), "linux-x86_64");
}

TEST(ReleaseFormat, SchemaAboveOneIsRefusedNamingTheFormat) {
  EXPECT_NO_THROW(check_schema(0, "manifest"));
  EXPECT_NO_THROW(check_schema(1, "manifest"));
  struct Case {
    std::uint32_t schema;
    const char* what;
    const char* text;
  };
  for (const Case& c : {
           // The second field follows "this" in the message. The next case uses the largest 32-bit
           // value, which must print unsigned, not as -1.
           Case{2, "channel pointer",
                "this channel pointer is schema 2; this launcher understands up to 1. Update the launcher."},
           Case{4294967295, "catalog",
                "this catalog is schema 4294967295; this launcher understands up to 1. Update the launcher."},
       }) {
    try {
      check_schema(c.schema, c.what);
      ADD_FAILURE() << c.schema << " passed";
    } catch (const Error& e) {
      EXPECT_EQ(e.text(), c.text);
    }
  }
}

TEST(ReleaseFormat, PlatformMustBeEmptyOrExactlyThisOne) {
  for (const char* ok : {"", "linux/x86_64"}) EXPECT_TRUE(check_platform(ok)) << ok;
  // Matching is exact: the dashed file id, other letter case, a trailing space and a bare system
  // name are all refused.
  for (const char* foreign : {"linux-x86_64", "Linux/x86_64", "LINUX/X86_64", "linux/x86_64 ",
                              "windows/x86_64", "linux/aarch64", "linux"}) {
    EXPECT_FALSE(check_platform(foreign)) << foreign;
  }
}

}  // namespace
}  // namespace vexo::platform
