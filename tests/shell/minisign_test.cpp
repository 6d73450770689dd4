/*
 * Exercises the parsing of minisign public keys and the checking of signatures against a file's
 * bytes. Two key pairs generated for the suite sign small payloads, then the signature, the
 * payload or the key is altered and the verdict compared. minisign_mismatch answers with a reason,
 * or with nothing when the signature holds, whereas parse_minisign_key throws on bad input.
 */
#include "shell/minisign.hpp"

#include <gtest/gtest.h>

#include "support/crypto.hpp"
#include "support/error.hpp"
#include "tests/support/minisign_signer.hpp"

namespace vexo::shell {
namespace {

using testkit::MinisignSigner;

// The signature file's text with its trusted comment replaced: the global signature no longer fits.
std::string with_trusted_comment(const std::string& signature_base64, const std::string& comment) {
  // The input must be valid base64, as the result is dereferenced directly.
  auto file = *crypto::base64_decode(signature_base64);
  // The search starts at the first newline because "untrusted comment: " on the first line
  // contains the same text. 17 is the length of "trusted comment: ", so start lands on the
  // comment's first character.
  auto start = file.find("trusted comment: ", file.find('\n')) + 17;
  auto end = file.find('\n', start);
  // Everything from the newline on is kept, so the old global signature now follows a comment it
  // was not made for.
  return crypto::base64_encode(file.substr(0, start) + comment + file.substr(end));
}

// The signers are static so that keys are made once for the suite and shared by its tests; other_
// supplies signatures from a key that must not be accepted.
class MinisignTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    signer_ = new MinisignSigner();
    other_ = new MinisignSigner();
  }
  static void TearDownTestSuite() {
    delete signer_;
    delete other_;
  }
  static MinisignSigner* signer_;
  static MinisignSigner* other_;
};

MinisignSigner* MinisignTest::signer_ = nullptr;
MinisignSigner* MinisignTest::other_ = nullptr;

TEST_F(MinisignTest, OnlyAGoodSignatureOfTheWholeFileByTheKeyHolds) {
  const std::string installer = "#!/bin/sh\necho installing\n" + std::string(5000, 'x');
  auto changed = installer;
  // Index 100 falls in the run of x's, after the 26 bytes of script, and turns one 'x' into 'y'.
  // The size stays the same, so a length check alone would not notice.
  changed[100] ^= 1;
  const auto prehashed = signer_->sign(installer);
  // The second argument selects the legacy form of signature; both forms go through the same kinds
  // of damage below.
  const auto legacy = signer_->sign(installer, true);
  struct Case {
    const char* name;
    std::string signature;
    std::string bytes;
    bool holds;
  };
  const Case cases[] = {
      {"good prehashed", prehashed, installer, true},
      {"good legacy", legacy, installer, true},
      {"changed byte, prehashed", prehashed, changed, false},
      {"changed byte, legacy", legacy, changed, false},
      {"another key", other_->sign(installer), installer, false},
      {"bad global signature", with_trusted_comment(prehashed, "timestamp:1\tfile:other"), installer, false},
      {"bad global signature, legacy", with_trusted_comment(legacy, "x"), installer, false},
      {"truncated file", prehashed, installer.substr(0, installer.size() - 1), false},
      {"truncated file, legacy", legacy, installer.substr(0, 10), false},
      {"empty file", prehashed, "", false},
      {"not base64", "%%%", installer, false},
      {"truncated signature", prehashed.substr(0, 100), installer, false},
  };
  auto key = parse_minisign_key(signer_->public_key());
  for (const auto& c : cases) {
    auto mismatch = minisign_mismatch(key, c.signature, c.bytes);
    // An empty optional means the signature holds, hence the negation. The reason is printed when
    // a case fails.
    EXPECT_EQ(!mismatch, c.holds) << c.name << ": " << mismatch.value_or("holds");
  }
}

TEST_F(MinisignTest, NamesWhyASignatureFails) {
  const std::string installer = "payload";
  auto key = parse_minisign_key(signer_->public_key());
  EXPECT_EQ(minisign_mismatch(key, other_->sign(installer), installer),
            "the signature was made with another key");
  // "payloaD" has the right length and key, leaving the content as the one thing that differs.
  EXPECT_EQ(minisign_mismatch(key, signer_->sign(installer), "payloaD"),
            "the signature does not match the file");
  EXPECT_EQ(minisign_mismatch(key, with_trusted_comment(signer_->sign(installer), "forged"), installer),
            "the signature's trusted comment does not match its global signature");
}

TEST_F(MinisignTest, ReadsPublicKeyFilesOnly) {
  auto key = parse_minisign_key(signer_->public_key());
  EXPECT_EQ(key.key_id.size(), 8u);
  EXPECT_EQ(key.public_key.size(), 32u);
  // In order: text that is not base64, a comment with no key line, a key line that decodes to just
  // two bytes, and a signature given in place of a key.
  for (const std::string& bad : {std::string("not base64!"), crypto::base64_encode("untrusted comment: x\n"),
                                 crypto::base64_encode("untrusted comment: x\nRWQ=\n"), signer_->sign("x")}) {
    EXPECT_THROW(parse_minisign_key(bad), Error) << bad;
  }
}

}  // namespace
}  // namespace vexo::shell
