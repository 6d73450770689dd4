/*
 * Checks where a refresh token is kept and how it is found again: in a credential store if that
 * works, otherwise in a private file below a temporary directory. The first fixture uses a fake
 * store that fails on demand through optional error texts, and a log capture that shows when a
 * fallback warns and when it stays silent. Tests seed the store or the file, call store, load or
 * clear, then inspect both places and the log. A second fixture makes the same calls against a
 * real Secret Service and skips itself unless two environment variables are set.
 */
#include "account/secrets.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "shell/secret_service_store.hpp"
#include "support/error.hpp"
#include "support/fs.hpp"
#include "support/log.hpp"
#include "tests/account/fake_credential_store.hpp"
#include "tests/shell/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace vexo::account {
namespace {

using shell::test_support::ScopedEnv;

using test_support::FakeStore;

// The fake store indexes its passwords by service and user joined with a slash; the keyring tests
// at the end pass the same two parts separately.
const std::string key = "games.vexo.launcher/refresh-token";

// lstat describes a link itself rather than its target. The mask drops the file type and keeps the
// permission bits, so the result compares directly with 0600. If lstat fails, the zeroed struct
// yields 0 after the recorded failure.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

class SecretsTest : public ::testing::Test {
 protected:
  testkit::TempDir dir_;
  // Members are initialised in declaration order, so dir_ has to stay above secrets_, and secrets_
  // above file_. These are only paths; building them creates nothing on disk.
  std::filesystem::path secrets_ = dir_ / "data/secrets";
  std::filesystem::path file_ = secrets_ / "refresh-token.token";
  FakeStore store_;
  log::Capture log_;

  // Plants a token file without going through the code under test, so a test can tell a file's
  // content from what the store holds.
  void write_file(const std::string& bytes) {
    fs::ensure_private_dir(secrets_);
    fs::write_private_file(file_, bytes);
  }
};

// A leftover file has to go because loading falls back to it when the store fails or has no entry,
// and would then return the old token.
TEST_F(SecretsTest, StoreGoesToTheCredentialStoreAndDropsALeftoverFile) {
  write_file("old-token");
  store_refresh_token(secrets_, "new-token", store_);
  EXPECT_EQ(store_.passwords.at(key), "new-token");
  EXPECT_FALSE(std::filesystem::exists(file_));
  store_refresh_token(secrets_, "newer-token", store_);
  EXPECT_EQ(store_.passwords.at(key), "newer-token");
  EXPECT_TRUE(log_.events().empty());
}

TEST_F(SecretsTest, StoreFallsBackToAPrivateFileWhenTheStoreFails) {
  // The first round fails at looking up the entry, the second gets the entry and fails at setting
  // its password. Both must end in the same file and the same warning.
  for (const bool entry_fails : {true, false}) {
    SCOPED_TRACE(entry_fails ? "entry fails" : "set fails");
    // Without this the second round would find the folder and file of the first, and the mode
    // checks would not prove that they are created privately.
    std::filesystem::remove_all(dir_ / "data");
    log_.clear();
    (entry_fails ? store_.entry_fails : store_.set_fails) = "the keyring is locked";

    store_refresh_token(secrets_, "tok-123", store_);

    EXPECT_EQ(fs::read_file(file_), "tok-123");
    EXPECT_EQ(mode_of(file_), 0600u);
    EXPECT_EQ(mode_of(secrets_), 0700u);
    const auto warnings =
        log_.find("no OS keystore; keeping the refresh token in a file instead", log::target::secrets);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].level, log::Level::Warn);
    EXPECT_EQ(warnings[0].field("err"), "the keyring is locked");
    // One event in total, already matched by the warning above, means nothing else was logged.
    EXPECT_EQ(log_.events().size(), 1u);
    // The fake stays broken until reset; a leftover entry failure would keep the second round from
    // ever reaching the set failure.
    store_.entry_fails.reset();
    store_.set_fails.reset();
  }
}

TEST_F(SecretsTest, StoreFailsWithTheSystemsReasonWhenNoFileCanBeWritten) {
  store_.set_fails = "no keyring";
  // With a regular file at "data", the folder "data/secrets" cannot be created, so the fallback
  // fails as well.
  fs::write_private_file(dir_ / "data", "a file where the folder should be");
  try {
    store_refresh_token(secrets_, "tok-123", store_);
    FAIL() << "stored nowhere without an error";
  } catch (const Error& e) {
    // One message in the chain means the reason comes without added context, and the token itself
    // must not appear in the text.
    EXPECT_EQ(e.chain().size(), 1u) << e.text();
    EXPECT_EQ(e.text().find("tok-123"), std::string::npos);
  }
}

// Writing through the link would put the token into a file elsewhere and destroy its content, so
// the link itself is what gets replaced.
TEST_F(SecretsTest, StoreReplacesALinkInsteadOfWritingThroughIt) {
  store_.set_fails = "no keyring";
  fs::ensure_private_dir(secrets_);
  fs::write_private_file(dir_ / "elsewhere", "keep me");
  std::filesystem::create_symlink(dir_ / "elsewhere", file_);
  store_refresh_token(secrets_, "tok-123", store_);
  EXPECT_EQ(fs::read_file(dir_ / "elsewhere"), "keep me");
  EXPECT_FALSE(std::filesystem::is_symlink(file_));
  EXPECT_EQ(fs::read_file(file_), "tok-123");
}

// The blanks around the store's password must survive, unlike those in the file, which are
// trimmed. The file holds another token to show which source answered.
TEST_F(SecretsTest, LoadPrefersTheStoresPasswordUntouched) {
  store_.passwords[key] = " tok-123 ";
  write_file("from-file");
  EXPECT_EQ(load_refresh_token(secrets_, store_), " tok-123 ");
  EXPECT_TRUE(log_.events().empty());
}

TEST_F(SecretsTest, LoadReadsTheFileSilentlyWhenTheStoreHasNoEntry) {
  struct Case {
    const char* name;
    std::optional<std::string> file;
    std::optional<std::string> expected;
  };
  // Trimming covers Unicode white space such as U+3000, U+00A0 and U+2029, but only at the ends:
  // the blank inside "tok 123" stays. Text with nothing left after trimming, or that is not UTF-8,
  // counts as no token and is not logged.
  const Case cases[] = {
      {"no file", std::nullopt, std::nullopt},
      {"padded", "  tok-123\n", "tok-123"},
      {"unicode white space", "\u3000\u00a0tok 123\u2029", "tok 123"},
      {"blank", " \t\r\n", std::nullopt},
      {"empty", "", std::nullopt},
      {"not UTF-8", "tok-\xff\xfe", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir_ / "data");
    // In the nullopt case even the folder is missing, which must be as silent as a missing file.
    if (c.file) write_file(*c.file);
    EXPECT_EQ(load_refresh_token(secrets_, store_), c.expected);
    EXPECT_EQ(read_token_file(secrets_), c.expected);
  }
  EXPECT_TRUE(log_.events().empty());
}

TEST_F(SecretsTest, LoadWarnsAndReadsTheFileWhenTheStoreFails) {
  write_file("tok-123\n");
  // Loading leaves the file in place, so one file serves both rounds; the log is cleared to count
  // one warning per round.
  for (const bool entry_fails : {true, false}) {
    SCOPED_TRACE(entry_fails ? "entry fails" : "get fails");
    log_.clear();
    (entry_fails ? store_.entry_fails : store_.get_fails) = "the service went away";
    EXPECT_EQ(load_refresh_token(secrets_, store_), "tok-123");
    const auto warnings = log_.find("could not read from the OS keystore", log::target::secrets);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].level, log::Level::Warn);
    EXPECT_EQ(warnings[0].field("err"), "the service went away");
    store_.entry_fails.reset();
    store_.get_fails.reset();
  }
}

TEST_F(SecretsTest, ReadTokenFileNeverFollowsALink) {
  fs::ensure_private_dir(secrets_);
  // The target holds a perfectly readable token, so nullopt can only come from refusing the link.
  fs::write_private_file(dir_ / "elsewhere", "tok-123");
  std::filesystem::create_symlink(dir_ / "elsewhere", file_);
  EXPECT_EQ(read_token_file(secrets_), std::nullopt);
}

TEST_F(SecretsTest, ClearRemovesBothCopies) {
  store_.passwords[key] = "tok-123";
  write_file("tok-123");
  clear_refresh_token(secrets_, store_);
  EXPECT_TRUE(store_.passwords.empty());
  EXPECT_FALSE(std::filesystem::exists(file_));
  clear_refresh_token(secrets_, store_);  // nothing left: still silent
  EXPECT_TRUE(log_.events().empty());
}

TEST_F(SecretsTest, ClearDeletesTheFileWhateverTheStoreDoes) {
  struct Case {
    const char* name;
    // A pointer to member lets each case name the failure switch that the loop sets and resets on
    // the fixture's own store.
    std::optional<std::string> FakeStore::*fails;
    bool warns;
  };
  // A failed entry lookup passes silently, while a failed delete gives one warning. The file is
  // removed either way.
  const Case cases[] = {
      {"entry fails", &FakeStore::entry_fails, false},
      {"delete fails", &FakeStore::delete_fails, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log_.clear();
    write_file("tok-123");
    store_.*c.fails = "the service went away";
    clear_refresh_token(secrets_, store_);
    EXPECT_FALSE(std::filesystem::exists(file_));
    const auto warnings = log_.find("could not clear the keystore entry", log::target::secrets);
    ASSERT_EQ(warnings.size(), c.warns ? 1u : 0u);
    if (c.warns) {
      EXPECT_EQ(warnings[0].field("err"), "the service went away");
    }
    // Covers the silent case too: with no warning found, the whole log must be empty.
    EXPECT_EQ(log_.events().size(), warnings.size());
    (store_.*c.fails).reset();
  }
}

// The platform store on a machine without a session bus: every call fails at once, so the token
// lives in the file.
TEST_F(SecretsTest, WithoutASessionBusTheTokenLivesInTheFile) {
  // Without an address variable, a D-Bus client may still try a socket in the runtime directory or
  // start a bus through the display, so all three ways are closed. The directory is declared first
  // so that it outlives the variable pointing to it.
  const testkit::TempDir runtime;
  const ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", nullptr);
  const ScopedEnv no_display("DISPLAY", nullptr);
  const ScopedEnv no_user_bus("XDG_RUNTIME_DIR", runtime.path().c_str());

  store_refresh_token(secrets_, "tok-123");
  EXPECT_EQ(fs::read_file(file_), "tok-123");
  EXPECT_EQ(mode_of(file_), 0600u);
  const auto warnings =
      log_.find("no OS keystore; keeping the refresh token in a file instead", log::target::secrets);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_FALSE(warnings[0].field("err").value_or("").empty());
  EXPECT_EQ(warnings[0].field("err")->find("tok-123"), std::string::npos);

  fs::write_private_file(file_, " tok-123\n");
  EXPECT_EQ(load_refresh_token(secrets_), "tok-123");
  // The log still holds the earlier storing warning; searching by message keeps it out of this
  // count.
  EXPECT_EQ(log_.find("could not read from the OS keystore", log::target::secrets).size(), 1u);

  log_.clear();
  clear_refresh_token(secrets_);
  EXPECT_FALSE(std::filesystem::exists(file_));
  EXPECT_TRUE(log_.events().empty());
}

// The real Secret Service, on the private bus that with_secret_service.sh sets up; never on the
// user's own session.
class SecretServiceTest : public SecretsTest {
 protected:
  void SetUp() override {
    // A bus address alone is not enough, since an ordinary desktop session has one too; the extra
    // variable is the opt-in. Skipping in SetUp also keeps the test body from running.
    if (::getenv("VEXO_TEST_SECRET_SERVICE") == nullptr || ::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
      GTEST_SKIP() << "needs the private session bus of tests/account/with_secret_service.sh";
    }
  }

  // Asks the keyring directly, so storing and clearing are checked independently of
  // load_refresh_token.
  std::optional<std::string> keyring_password() {
    return service_.entry(refresh_token_entry.service, refresh_token_entry.user)->get_password();
  }

  shell::SecretServiceStore service_;
};

TEST_F(SecretServiceTest, KeepsTheTokenInTheKeyring) {
  write_file("left-over");
  store_refresh_token(secrets_, "tok-1", service_);
  EXPECT_EQ(keyring_password(), "tok-1");
  EXPECT_FALSE(std::filesystem::exists(file_));

  store_refresh_token(secrets_, "tok-2 ", service_);
  EXPECT_EQ(keyring_password(), "tok-2 ");
  // A different token in the file proves that the keyring is asked first, and the trailing blank
  // of "tok-2 " that its password is not trimmed.
  write_file("from-file");
  EXPECT_EQ(load_refresh_token(secrets_, service_), "tok-2 ");

  clear_refresh_token(secrets_, service_);
  EXPECT_EQ(keyring_password(), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(file_));
  EXPECT_EQ(load_refresh_token(secrets_, service_), std::nullopt);
  clear_refresh_token(secrets_, service_);
  EXPECT_TRUE(log_.events().empty());
}

TEST_F(SecretServiceTest, EntriesAreKeptApartByServiceAndUser) {
  service_.entry("games.vexo.launcher", "refresh-token")->set_password("mine");
  service_.entry("games.vexo.other", "refresh-token")->set_password("other service");
  service_.entry("games.vexo.launcher", "someone")->set_password("other user");
  EXPECT_EQ(keyring_password(), "mine");
  EXPECT_TRUE(service_.entry("games.vexo.other", "refresh-token")->delete_password());
  EXPECT_EQ(keyring_password(), "mine");
  // The first delete reports true because an entry was removed, the second false because none was
  // left. The neighbour with another user must survive both.
  EXPECT_TRUE(service_.entry("games.vexo.launcher", "refresh-token")->delete_password());
  EXPECT_FALSE(service_.entry("games.vexo.launcher", "refresh-token")->delete_password());
  EXPECT_EQ(service_.entry("games.vexo.launcher", "someone")->get_password(), "other user");
}

}  // namespace
}  // namespace vexo::account
