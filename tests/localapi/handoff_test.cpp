/*
 * Checks the hand-off one launcher leaves for the next: a small JSON record of port, secret and
 * time that is written privately, read once and deleted by the reading. The tests go from parsing
 * the text and judging its age to reading the file, then to taking it only when fresh and to
 * writing it. The file tests run in a temporary environment whose folder must exist and be private
 * before anything in it is accepted. Much of the code plants links, a FIFO or a folder with wrong
 * rights to show what is refused and what is left in place.
 */
#include "localapi/handoff.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>

#include "localapi/discovery.hpp"
#include "support/log.hpp"
#include "tests/localapi/discovery_env.hpp"
#include "tests/support/planted_file.hpp"

#include <fmt/format.h>

namespace vexo::localapi {
namespace {

using test_support::DiscoveryEnv;
using test_support::mode_of;
using test_support::put;
using test_support::slurp;
namespace sfs = std::filesystem;

// A well-formed secret: 64 lower-case hex digits. The malformed ones below are made from it by
// changing or dropping characters.
const std::string kSecret = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// The numbers are pasted in as raw text, so a test can write what no integer could hold, such as
// 8080.5 or a value past 64 bits.
std::string object(std::string_view port, std::string_view secret, std::string_view written_at) {
  return fmt::format(R"({{"port":{},"secret":"{}","written_at":{}}})", port, secret, written_at);
}

// The rights are set explicitly, because those of a new folder depend on the process's umask.
void make_private_folder(const DiscoveryEnv& env) {
  sfs::create_directory(env.folder());
  sfs::permissions(env.folder(), sfs::perms::owner_all);
}

TEST(ParseHandoff, TakesOnlyWellFormedHandoffs) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<Handoff> expected;
  };
  const Handoff usual{.port = 4312, .secret = kSecret, .written_at = 1700000000};
  // The limits are tested on both sides: ports 1 and 65535 pass while 0 and 65536 do not, and
  // written_at passes at both ends of the signed 64-bit range and fails one step beyond each.
  const Case cases[] = {
      {"object", object("4312", kSecret, "1700000000"), usual},
      {"keys in another order, white space around",
       " \t\r\n{\"written_at\":1700000000,\"secret\":\"" + kSecret + "\",\"port\":4312}\n ", usual},
      {"array of three", "[4312,\"" + kSecret + "\",1700000000]", usual},
      {"extra keys of any type skipped",
       R"({"x":[1,{"y":null}],"port":4312,"port2":"no","secret":")" + kSecret +
           R"(","written_at":1700000000,"z":1.5})",
       usual},
      {"negative written_at is read", object("1", kSecret, "-9223372036854775808"),
       Handoff{.port = 1, .secret = kSecret, .written_at = std::numeric_limits<std::int64_t>::min()}},
      {"largest values", object("65535", kSecret, "9223372036854775807"),
       Handoff{.port = 65535, .secret = kSecret, .written_at = std::numeric_limits<std::int64_t>::max()}},
      {"missing written_at", R"({"port":4312,"secret":")" + kSecret + R"("})", std::nullopt},
      {"port given twice", R"({"port":4312,"port":4313,"secret":")" + kSecret + R"(","written_at":1})",
       std::nullopt},
      {"array of two", "[4312,\"" + kSecret + "\"]", std::nullopt},
      {"array of four", "[4312,\"" + kSecret + "\",1,2]", std::nullopt},
      {"port with a fraction", object("8080.5", kSecret, "1"), std::nullopt},
      {"port with an exponent", object("8e3", kSecret, "1"), std::nullopt},
      {"negative port", object("-1", kSecret, "1"), std::nullopt},
      {"port 65536", object("65536", kSecret, "1"), std::nullopt},
      {"port 0", object("0", kSecret, "1"), std::nullopt},
      {"written_at past 64 bits", object("4312", kSecret, "9223372036854775808"), std::nullopt},
      {"written_at below 64 bits", object("4312", kSecret, "-9223372036854775809"), std::nullopt},
      {"written_at with a fraction", object("4312", kSecret, "1.0"), std::nullopt},
      {"a second value after it", object("4312", kSecret, "1") + " {}", std::nullopt},
      {"text after it", object("4312", kSecret, "1") + "x", std::nullopt},
      {"a number", "4312", std::nullopt},
      {"null", "null", std::nullopt},
      {"empty", "", std::nullopt},
      {"empty secret", object("4312", "", "1"), std::nullopt},
      {"short secret", object("4312", kSecret.substr(1), "1"), std::nullopt},
      {"upper-case secret", object("4312", "ABCDEF" + kSecret.substr(6), "1"), std::nullopt},
      {"non-hex secret", object("4312", "g" + kSecret.substr(1), "1"), std::nullopt},
      {"secret not a string", R"({"port":4312,"secret":5,"written_at":1})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = parse_handoff(c.text);
    // An assert, since the lines below look into both values and need them to agree on being
    // there.
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (!got) continue;
    EXPECT_EQ(got->port, c.expected->port);
    EXPECT_EQ(got->secret, c.expected->secret);
    EXPECT_EQ(got->written_at, c.expected->written_at);
  }
}

// The age is the unsigned difference of clock and stamp. A stamp 10 seconds ahead gives -10, which
// wraps to 2^64 - 10, the maximum less 9, so a stamp from the future counts as very old. The
// window includes its edge: 120 is fresh, 121 is not.
TEST(HandoffAge, WrapsAndBoundsTheWindow) {
  constexpr std::int64_t now = 1700000000;
  struct Case {
    std::int64_t written_at;
    std::uint64_t age;
    bool fresh;
  };
  const Case cases[] = {
      {now, 0, true},
      {now - 120, 120, true},
      {now - 121, 121, false},
      {now + 10, std::numeric_limits<std::uint64_t>::max() - 9, false},
      {-5, static_cast<std::uint64_t>(now) + 5, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written_at);
    EXPECT_EQ(handoff_age(now, c.written_at), c.age);
    EXPECT_EQ(is_fresh(handoff_age(now, c.written_at)), c.fresh);
  }
}

TEST(ReadHandoff, DeletesTheFileWhateverItHolds) {
  DiscoveryEnv env;
  // Neither a missing folder nor, below, an empty one is an error: there is simply no hand-off.
  EXPECT_FALSE(read_handoff());
  make_private_folder(env);
  EXPECT_FALSE(read_handoff());

  for (const std::string& text :
       {object("4312", kSecret, "1"), std::string("{\"port\":4312"), object("0", kSecret, "1")}) {
    SCOPED_TRACE(text);
    put(handoff_path(), text);
    const auto got = read_handoff();
    // Only the first text is well formed. The one cut short and the one with port 0 yield nothing,
    // yet their files are deleted too.
    EXPECT_EQ(got.has_value(), text == object("4312", kSecret, "1"));
    EXPECT_FALSE(sfs::exists(handoff_path()));
  }

  // Too large to be read, even with a good hand-off at its start: not taken, and gone all the same.
  put(handoff_path(), object("4312", kSecret, "1") + std::string(64 * 1024, ' '));
  // White space after the record is allowed in itself, so the size is what rules this file out.
  EXPECT_FALSE(read_handoff());
  // symlink_status looks at the name itself and not through it, so a link left behind would be
  // noticed even if it pointed nowhere.
  EXPECT_FALSE(sfs::exists(sfs::symlink_status(handoff_path())));

  // A link in its place is not followed: the link goes, what it points at stays.
  const auto target = env.tmp / "target.json";
  put(target, object("4312", kSecret, "1"));
  sfs::create_symlink(target, handoff_path());
  EXPECT_FALSE(read_handoff());
  EXPECT_FALSE(sfs::exists(sfs::symlink_status(handoff_path())));
  EXPECT_EQ(slurp(target), object("4312", kSecret, "1"));
}

// A FIFO in its place would hold the start up until someone wrote to it.
TEST(ReadHandoff, AFifoIsNoHandoffAndGoesAtOnce) {
  DiscoveryEnv env;
  make_private_folder(env);
  testkit::plant(handoff_path(), testkit::Planted::fifo);
  // Opening a FIFO for reading normally blocks until a writer comes, hence the time limit around
  // the call.
  EXPECT_FALSE(testkit::within_a_second(handoff_path(), [] { return read_handoff(); }));
  EXPECT_FALSE(sfs::exists(sfs::symlink_status(handoff_path())));
}

TEST(ReadHandoff, NeverFollowsALinkNorReadsAFolderOfSomeoneElse) {
  DiscoveryEnv env;
  const auto outside = env.tmp / "planted.json";
  put(outside, object("4312", kSecret, "1"));

  make_private_folder(env);
  sfs::create_symlink(outside, handoff_path());
  EXPECT_FALSE(read_handoff());
  EXPECT_TRUE(sfs::exists(outside));
  // Clears the name so that a link can take the folder's place in the next case.
  sfs::remove_all(env.folder());

  sfs::create_directory(env.tmp / "elsewhere");
  // The folder behind the link is private and holds a good hand-off, which leaves the link itself
  // as the reason for the refusal.
  sfs::permissions(env.tmp / "elsewhere", sfs::perms::owner_all);
  sfs::copy_file(outside, env.tmp / "elsewhere/handoff.json");
  sfs::create_directory_symlink(env.tmp / "elsewhere", env.folder());
  EXPECT_FALSE(read_handoff());
  // A refused folder is not cleaned up either: the file behind the link stays.
  EXPECT_TRUE(sfs::exists(env.tmp / "elsewhere/handoff.json"));
  sfs::remove(env.folder());

  make_private_folder(env);
  put(handoff_path(), object("4312", kSecret, "1"));
  // The file is in place and well formed, so the opened rights of the folder are what is refused.
  sfs::permissions(env.folder(), sfs::perms::all);
  EXPECT_FALSE(read_handoff());

  // Only root can give a folder away, so other users skip this case. The rights are made private
  // again first, to leave the owner as the one thing wrong.
  if (::geteuid() == 0) {
    sfs::permissions(env.folder(), sfs::perms::owner_all);
    ASSERT_EQ(::chown(env.folder().c_str(), 65534, 65534), 0);
    EXPECT_FALSE(read_handoff());
  }
  // Deletion is part of reading from an accepted folder; in a refused one the file is not touched.
  EXPECT_TRUE(sfs::exists(handoff_path()));
}

TEST(TakeFreshHandoff, LogsOnlyAStaleOneWithItsAge) {
  constexpr std::int64_t now = 1700000000;
  DiscoveryEnv env;
  make_private_folder(env);
  log::Capture capture;

  // The oldest stamp that still counts as fresh. It is taken without a word in the log.
  put(handoff_path(), object("4312", kSecret, std::to_string(now - 120)));
  auto got = take_fresh_handoff(now);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->port, 4312);
  EXPECT_EQ(got->secret, kSecret);
  EXPECT_TRUE(capture.events().empty());

  // Ages as they appear in the log, wrapped values included: a stamp 10 seconds ahead is logged as
  // 2^64 - 10.
  const std::pair<std::int64_t, const char*> stale[] = {
      {now - 121, "121"}, {now + 10, "18446744073709551606"}, {-1, "1700000001"}};
  for (const auto& [written_at, age] : stale) {
    SCOPED_TRACE(written_at);
    // Each turn starts with an empty log, so exactly one event can be demanded of it.
    capture.clear();
    put(handoff_path(), object("4312", kSecret, std::to_string(written_at)));
    EXPECT_FALSE(take_fresh_handoff(now));
    EXPECT_FALSE(sfs::exists(handoff_path()));
    const auto events = capture.find("ignoring a stale handoff", log::target::localapi);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, log::Level::Info);
    EXPECT_EQ(events[0].field("age"), age);
  }

  capture.clear();
  // The plain difference would be 1, well inside the window, so a negative stamp has to be refused
  // on its own account.
  put(handoff_path(), object("4312", kSecret, "-1"));
  EXPECT_FALSE(take_fresh_handoff(0)) << "a stamp before 1970 is stale even at a clock of 0";
}

TEST(WriteHandoff, WritesTheCompactRecordPrivatelyAndLogs) {
  DiscoveryEnv env;
  log::Capture capture;

  // With no folder the write fails, which is logged as a warning and not thrown.
  write_handoff(4312, kSecret, 1700000000);
  EXPECT_FALSE(sfs::exists(env.folder())) << "the folder is not created for the hand-off";
  auto events = capture.find("could not write the handoff; a running game will lose its link");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, log::Level::Warn);
  EXPECT_EQ(events[0].field("err"), "No such file or directory");

  capture.clear();
  // Called for the folder it leaves behind, which write_handoff needs and does not make.
  write_lockfile(4312, kSecret);
  const auto outside = env.tmp / "outside.txt";
  put(outside, "keep me");
  sfs::create_symlink(outside, handoff_path());
  write_handoff(4312, kSecret, 1700000000);
  EXPECT_EQ(slurp(handoff_path()), object("4312", kSecret, "1700000000"));
  EXPECT_EQ(mode_of(handoff_path()), 0600);
  // The planted link was replaced and not written through, so the file it pointed at keeps its
  // content.
  EXPECT_EQ(slurp(outside), "keep me");
  events = capture.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, log::Level::Info);
  EXPECT_EQ(events[0].target, log::target::localapi);
  EXPECT_EQ(events[0].message, "left a handoff for the next launcher");
  EXPECT_EQ(events[0].field("port"), "4312");
  // Closes the circle: what was written is accepted by the parser the next launcher uses.
  EXPECT_EQ(parse_handoff(slurp(handoff_path()))->written_at, 1700000000);
}

}  // namespace
}  // namespace vexo::localapi
