/*
 * Drives the external minisign program inside a private temporary folder. The constructor creates
 * the key files there, and each sign() call uses the secret one, passing data and signature
 * through files.
 */
#include "tests/support/minisign_signer.hpp"

#include <stdexcept>
#include <vector>

#include "shell/process.hpp"
#include "support/crypto.hpp"
#include "support/fs.hpp"

namespace vexo::testkit {

namespace {

// Throws on a failed exit, so callers go on to read output files only after success.
void run_minisign(std::vector<std::string> args) {
  auto process = shell::Process::spawn(shell::SpawnOptions{
      .program = "minisign", .args = std::move(args), .search_path = true, .quiet = true});
  auto status = process.wait();
  if (!status.success()) throw std::runtime_error("minisign failed: " + status.text());
}

}  // namespace

MinisignSigner::MinisignSigner() {
  // -W makes a key without a password, so no prompt can stall the test.
  run_minisign({"-G", "-W", "-p", (dir_ / "key.pub").string(), "-s", (dir_ / "key.sec").string()});
  public_key_ = crypto::base64_encode(fs::read_file(dir_ / "key.pub"));
}

// Every call reuses the same two file names, so calls on one signer must not overlap.
std::string MinisignSigner::sign(std::string_view bytes, bool legacy,
                                 const std::string& trusted_comment) const {
  auto file = dir_ / "file";
  auto signature = dir_ / "file.minisig";
  fs::write_atomic(file, bytes);
  std::vector<std::string> args{"-S",           "-s", (dir_ / "key.sec").string(), "-m",
                                file.string(),  "-x", signature.string(),          "-t",
                                trusted_comment};
  if (legacy) args.push_back("-l");
  run_minisign(std::move(args));
  return crypto::base64_encode(fs::read_file(signature));
}

}  // namespace vexo::testkit
