// A private temporary folder as TMPDIR for one test, with the small file helpers the discovery
// tests share.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "localapi/discovery.hpp"
#include "support/error.hpp"
#include "tests/shell/scoped_env.hpp"
#include "tests/support/error_of.hpp"
#include "tests/support/temp_dir.hpp"

namespace vexo::localapi::test_support {

// Members are built in this order and destroyed in reverse: tmp must exist before tmpdir takes its
// path, and it outlasts both variable guards.
struct DiscoveryEnv {
  testkit::TempDir tmp;
  shell::test_support::ScopedEnv tmpdir{"TMPDIR", tmp.path().c_str()};
  // The session's runtime folder would come first.
  shell::test_support::ScopedEnv no_runtime{"XDG_RUNTIME_DIR", nullptr};

  // Only names the folder; a test that needs it on disk creates it.
  std::filesystem::path folder() const { return tmp / "vexo-launcher"; }
};

// The mask belongs to the whole process, so the old one is put back on scope exit. A copy would
// restore it a second time.
class UmaskGuard {
 public:
  explicit UmaskGuard(mode_t mask) : old_(::umask(mask)) {}
  ~UmaskGuard() { ::umask(old_); }
  UmaskGuard(const UmaskGuard&) = delete;
  UmaskGuard& operator=(const UmaskGuard&) = delete;

 private:
  mode_t old_;
};

// A file that cannot be opened reads as an empty string.
inline std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream closes at the end of the statement, so the bytes are written before the
// return.
inline void put(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Looks at a link itself, not its target. Gives the permission bits without the file type, or 0
// when the path cannot be examined.
inline mode_t mode_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

using testkit::error_text;

}  // namespace vexo::localapi::test_support
