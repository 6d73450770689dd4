// The co_await rule of task.hpp, held to account: every object made for an awaited call is
// constructed and destroyed exactly once, in each form the rule lets stand inside a co_await
// expression and in the named spelling of each form it keeps out of one.
//
// The forms kept out cannot stand here (scripts/check-coawait reads this file too). Built by GCC
// 12.2 at -O0, -Og and -O2, each of them runs one destructor more than it constructs: an aggregate
// temporary (braced, designated, parenthesised or a bare braced argument), a lambda that holds a
// capture by value, and a class temporary made by `?:` (of values or of tasks). The extra destructor
// runs on storage in the coroutine frame that was never constructed; for a closure of references or
// an aggregate of scalars it does nothing, which is why a lambda that captures only by reference
// is allowed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vexo::async::census {
namespace {

namespace asio = boost::asio;
using ::testing::IsEmpty;

// Longer than any short-string buffer: a payload on the heap, so a destructor that runs on an
// object that is not there frees memory it does not own, which AddressSanitizer reports.
const std::string kPayload = "a payload long enough to be kept on the heap";

// What became of the tracked objects of one case.
struct Tally {
  int constructed = 0;
  std::set<const void*> live;
  std::vector<std::string> faults;
};
Tally tally;

class Tracked {
 public:
  explicit Tracked(std::string payload = kPayload) : payload_(std::move(payload)) { made(); }
  Tracked(const Tracked& other) : payload_(other.payload_) { made(); }
  Tracked(Tracked&& other) noexcept : payload_(std::move(other.payload_)) { made(); }
  Tracked& operator=(const Tracked&) = delete;
  Tracked& operator=(Tracked&&) = delete;
  ~Tracked() {
    if (tally.live.erase(this) == 0) tally.faults.push_back("destroyed an object that was not alive");
  }

  const std::string& payload() const { return payload_; }

 private:
  void made() {
    ++tally.constructed;
    if (!tally.live.insert(this).second) tally.faults.push_back("constructed over a live object");
  }

  std::string payload_;
};

struct Parcel {
  Tracked item;
  int count = 0;
};

bool first_choice = true;

// Each callee reads its argument after a suspension, so the argument lives across one.
asio::awaitable<void> yield_once() {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}
asio::awaitable<std::string> by_value(Tracked item) {
  co_await yield_once();
  co_return item.payload();
}
asio::awaitable<std::string> by_reference(const Tracked& item) {
  co_await yield_once();
  co_return item.payload();
}
asio::awaitable<std::string> parcel_by_value(Parcel parcel) {
  co_await yield_once();
  co_return parcel.item.payload();
}
asio::awaitable<std::string> parcel_by_reference(const Parcel& parcel) {
  co_await yield_once();
  co_return parcel.item.payload();
}
template <typename F>
asio::awaitable<std::string> call_by_value(F fn) {
  co_await yield_once();
  co_return fn();
}
template <typename F>
asio::awaitable<std::string> call_by_reference(const F& fn) {
  co_await yield_once();
  co_return fn();
}
Tracked make_tracked() { return Tracked(); }

struct Case {
  std::string name;
  std::function<asio::awaitable<std::string>()> form;
};

std::string run(const Case& c) {
  asio::io_context io;
  std::optional<std::string> seen;
  std::exception_ptr failure;
  asio::co_spawn(io, c.form(), [&](std::exception_ptr e, std::string payload) {
    failure = e;
    seen = std::move(payload);
  });
  io.run();
  if (failure) std::rethrow_exception(failure);
  return seen.value_or("the task never ended");
}

void expect_each_object_once(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tally = Tally();
    EXPECT_EQ(run(c), kPayload);
    EXPECT_GT(tally.constructed, 0);
    EXPECT_THAT(tally.faults, IsEmpty());
    EXPECT_THAT(tally.live, IsEmpty());
  }
}

TEST(CoAwaitRule, AllowedFormsMakeAndDestroyEachObjectOnce) {
  expect_each_object_once({
      {"a temporary made by a constructor, by value",
       []() -> asio::awaitable<std::string> { co_return co_await by_value(Tracked()); }},
      {"a temporary made by a constructor, by reference",
       []() -> asio::awaitable<std::string> { co_return co_await by_reference(Tracked()); }},
      {"a temporary returned by a function, by value",
       []() -> asio::awaitable<std::string> { co_return co_await by_value(make_tracked()); }},
      {"a temporary returned by a function, by reference",
       []() -> asio::awaitable<std::string> { co_return co_await by_reference(make_tracked()); }},
      {"a value-initialised aggregate, by value",
       []() -> asio::awaitable<std::string> { co_return co_await parcel_by_value(Parcel()); }},
      {"a value-initialised aggregate, by reference",
       []() -> asio::awaitable<std::string> { co_return co_await parcel_by_reference(Parcel()); }},
      {"a named value moved in",
       []() -> asio::awaitable<std::string> {
         Tracked item;
         co_return co_await by_value(std::move(item));
       }},
      {"a named value by reference",
       []() -> asio::awaitable<std::string> {
         Tracked item;
         co_return co_await by_reference(item);
       }},
      {"a named task",
       []() -> asio::awaitable<std::string> {
         auto task = by_value(Tracked());
         co_return co_await std::move(task);
       }},
      {"a lambda that captures by reference, by value",
       []() -> asio::awaitable<std::string> {
         Tracked item;
         co_return co_await call_by_value([&item] { return item.payload(); });
       }},
      {"a lambda that captures by reference, by reference",
       []() -> asio::awaitable<std::string> {
         Tracked item;
         co_return co_await call_by_reference([&] { return item.payload(); });
       }},
      {"a lambda without captures",
       []() -> asio::awaitable<std::string> {
         co_return co_await call_by_value([] { return Tracked().payload(); });
       }},
  });
}

TEST(CoAwaitRule, NamedSpellingsOfTheForbiddenFormsMakeAndDestroyEachObjectOnce) {
  expect_each_object_once({
      {"an aggregate, by value",
       []() -> asio::awaitable<std::string> {
         Parcel parcel{Tracked(), 2};
         co_return co_await parcel_by_value(std::move(parcel));
       }},
      {"an aggregate, by reference",
       []() -> asio::awaitable<std::string> {
         const Parcel parcel{Tracked(), 2};
         co_return co_await parcel_by_reference(parcel);
       }},
      {"designated initialisers, by value",
       []() -> asio::awaitable<std::string> {
         Parcel parcel{.item = Tracked(), .count = 2};
         co_return co_await parcel_by_value(std::move(parcel));
       }},
      {"designated initialisers, by reference",
       []() -> asio::awaitable<std::string> {
         const Parcel parcel{.item = Tracked(), .count = 2};
         co_return co_await parcel_by_reference(parcel);
       }},
      {"a lambda that captures by value, by value",
       []() -> asio::awaitable<std::string> {
         auto fn = [item = Tracked()] { return item.payload(); };
         co_return co_await call_by_value(std::move(fn));
       }},
      {"a lambda that captures by value, by reference",
       []() -> asio::awaitable<std::string> {
         const Tracked item;
         const auto fn = [item] { return item.payload(); };
         co_return co_await call_by_reference(fn);
       }},
      {"a value chosen by ?:",
       []() -> asio::awaitable<std::string> {
         Tracked chosen = first_choice ? Tracked() : Tracked("the other one");
         co_return co_await by_value(std::move(chosen));
       }},
      {"a task chosen by ?:",
       []() -> asio::awaitable<std::string> {
         auto task = first_choice ? by_value(Tracked()) : by_value(Tracked("the other one"));
         co_return co_await std::move(task);
       }},
  });
}

}  // namespace
}  // namespace vexo::async::census
