// A minisign key pair made for one test with the minisign program, and signatures made with it, all in
// the base64 forms that the update feed and the updater's settings carry.
#pragma once

#include <string>
#include <string_view>

#include "tests/support/temp_dir.hpp"

namespace vexo::testkit {

class MinisignSigner {
 public:
  // Generates a key pair without a password.
  MinisignSigner();

  // The public-key file, in base64.
  const std::string& public_key() const { return public_key_; }
  // The signature file for `bytes`, in base64: prehashed ("ED") unless `legacy` ("Ed").
  std::string sign(std::string_view bytes, bool legacy = false,
                   const std::string& trusted_comment = "timestamp:1700000000\tfile:installer") const;

 private:
  TempDir dir_;
  std::string public_key_;
};

}  // namespace vexo::testkit
