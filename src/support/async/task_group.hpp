// The children of a task: spawned into one group, cancelled together, awaited together.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/strand.hpp>

#include <cstddef>
#include <memory>

#include "support/async/cancel.hpp"

namespace vexo::async {

namespace asio = boost::asio;

// A cancel reaches each running child as Asio's terminal cancellation on the child's own strand,
// so whatever it waits on ends at once: a clock wait, a lock, a channel, an HTTP transfer (aborted,
// not waited for). The group's flag is cancelled with it, for work that looks between steps.
//
// The first child to fail wins: its error is what wait() throws, and the others are cancelled.
// Once the group is cancelled, a child spawned into it never starts. Destroying the group cancels
// the children still running; they end on their own, so what they use must be theirs or shared.
class TaskGroup {
 public:
  // Children run on strands of `executor`; spawn()'s on strands of the worker executor beneath it
  // when `executor` is itself a strand (a task's own executor is). Cancelling `cancel` cancels the
  // group. With a `max_running` above 0, spawn_when_room keeps the children it starts within that
  // number.
  explicit TaskGroup(asio::any_io_executor executor, CancelFlag cancel = CancelFlag::none(),
                     std::size_t max_running = 0);
  ~TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // On a strand of its own: children spawned so run side by side on the worker threads, with one
  // another and with the task that made the group, so what they share with it needs a lock.
  void spawn(asio::awaitable<void> task);
  // On the group's strand, a strand of `executor`: children spawned so never run at the same time
  // as one another, nor as the task that made the group on that strand, so they may share state
  // with it without a lock.
  void spawn_on_group_strand(asio::awaitable<void> task);
  // On the group's strand, once fewer than max_running children run: callers wait in arrival
  // order. A task still waiting when the group is cancelled never starts.
  asio::awaitable<void> spawn_when_room(asio::awaitable<void> task);

  // Cancels every running child. Idempotent; callable from any thread.
  void cancel();
  bool cancelled() const;
  // Cancelled when the group is.
  const CancelFlag& cancel_flag() const;
  // Children spawned and not yet ended.
  std::size_t running() const;

  // Resumes once every child spawned so far has ended, then throws the first child's error, if
  // any. Cancelling the waiting task cancels the children, and the wait still ends only with them.
  // A task cancelled before it gets here throws at the co_await of wait() itself, as at any other
  // co_await of a cancelled task: one whose children use what it lends them says
  // `co_await asio::this_coro::throw_if_cancelled(false)` first, so the join outlasts them.
  asio::awaitable<void> wait();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace vexo::async
