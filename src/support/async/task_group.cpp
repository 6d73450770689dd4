#include "support/async/task_group.hpp"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "support/async/detail/waiter.hpp"

namespace vexo::async {

using Strand = asio::strand<asio::any_io_executor>;

namespace {

// The worker executor beneath any strands `executor` is wrapped in, for the strand types the
// runtime makes. A child's own strand over a task's strand would run it one step at a time with
// that task and with every other child made there.
asio::any_io_executor worker_executor(asio::any_io_executor executor) {
  for (;;) {
    if (const auto* strand = executor.target<Strand>()) {
      executor = strand->get_inner_executor();
    } else if (const auto* strand = executor.target<asio::strand<asio::io_context::executor_type>>()) {
      executor = strand->get_inner_executor();
    } else {
      return executor;
    }
  }
}

}  // namespace

// A child's start and its cancellation are both posted to the child's strand under the lock, so a
// cancellation never overtakes the start it is meant for and never runs beside the child's steps
// (a cancellation signal is not thread-safe).
struct TaskGroup::State : std::enable_shared_from_this<TaskGroup::State> {
  State(asio::any_io_executor executor, std::size_t max_running)
      : workers(worker_executor(executor)), strand(asio::make_strand(executor)), max_running(max_running) {}

  struct Child {
    Strand strand;
    std::shared_ptr<asio::cancellation_signal> signal;
  };

  struct Queued {
    std::shared_ptr<detail::Waiter<>> waiter;
    asio::awaitable<void> task;
  };

  void spawn(Strand on, asio::awaitable<void> task) {
    std::lock_guard lock(mutex);
    if (!cancelled) spawn_locked(std::move(on), std::move(task));
  }

  bool room_locked() const { return queued.empty() && (max_running == 0 || children.size() < max_running); }

  void spawn_locked(Strand on, asio::awaitable<void> task) {
    const std::uint64_t id = next_id++;
    Child child{std::move(on), std::make_shared<asio::cancellation_signal>()};
    children.emplace(id, child);
    asio::post(child.strand, [self = shared_from_this(), id, child, task = std::move(task)]() mutable {
      asio::co_spawn(child.strand, std::move(task),
                     asio::bind_cancellation_slot(
                         child.signal->slot(), [self, id, signal = child.signal](std::exception_ptr failure) {
                           self->finish(id, std::move(failure));
                         }));
    });
  }

  void finish(std::uint64_t id, std::exception_ptr failure) {
    std::vector<std::shared_ptr<detail::Waiter<>>> done;
    bool cancel_rest = false;
    {
      std::lock_guard lock(mutex);
      children.erase(id);
      // The room goes to the first caller still waiting for it.
      while (!cancelled && !queued.empty() && children.size() < max_running) {
        Queued next = std::move(queued.front());
        queued.pop_front();
        if (next.waiter->complete()) spawn_locked(strand, std::move(next.task));
      }
      if (failure && !first_error) {
        first_error = std::move(failure);
        cancel_rest = true;
      }
      if (children.empty()) done.swap(waiting);
    }
    if (cancel_rest) cancel();
    for (auto& waiter : done) waiter->complete();
  }

  void cancel() {
    std::deque<Queued> dropped;
    {
      std::lock_guard lock(mutex);
      if (cancelled) return;
      cancelled = true;
      for (const auto& [id, child] : children) {
        asio::post(child.strand,
                   [signal = child.signal] { signal->emit(asio::cancellation_type::terminal); });
      }
      dropped.swap(queued);
    }
    for (auto& q : dropped) q.waiter->complete();
    // Outside the lock: the flag's watchers may reach back into the group.
    flag.cancel();
  }

  void withdraw(const detail::Waiter<>* cancelled_waiter) {
    std::lock_guard lock(mutex);
    auto it = std::find_if(queued.begin(), queued.end(), [cancelled_waiter](const Queued& q) {
      return q.waiter.get() == cancelled_waiter;
    });
    if (it != queued.end()) queued.erase(it);
  }

  const asio::any_io_executor workers;  // for spawn()'s children
  // Over the executor the group was made with: spawn_on_group_strand's children run one at a time
  // with the task that made the group on a strand, as the code that shares a socket with them needs.
  const Strand strand;
  const std::size_t max_running;
  const CancelFlag flag;
  CancelFlag::Watch outer;

  mutable std::mutex mutex;
  bool cancelled = false;
  std::uint64_t next_id = 0;
  std::map<std::uint64_t, Child> children;
  std::exception_ptr first_error;
  std::vector<std::shared_ptr<detail::Waiter<>>> waiting;
  std::deque<Queued> queued;  // spawn_when_room callers, in arrival order
};

TaskGroup::TaskGroup(asio::any_io_executor executor, CancelFlag cancel, std::size_t max_running)
    : state_(std::make_shared<State>(std::move(executor), max_running)) {
  state_->outer = cancel.watch([weak = std::weak_ptr<State>(state_)] {
    if (auto state = weak.lock()) state->cancel();
  });
}

TaskGroup::~TaskGroup() {
  state_->outer.reset();
  state_->cancel();
}

void TaskGroup::spawn(asio::awaitable<void> task) {
  state_->spawn(asio::make_strand(state_->workers), std::move(task));
}

void TaskGroup::spawn_on_group_strand(asio::awaitable<void> task) {
  state_->spawn(state_->strand, std::move(task));
}

asio::awaitable<void> TaskGroup::spawn_when_room(asio::awaitable<void> task) {
  const std::shared_ptr<State> state = state_;
  {
    std::lock_guard lock(state->mutex);
    if (state->cancelled) co_return;
    if (state->room_locked()) {
      state->spawn_locked(state->strand, std::move(task));
      co_return;
    }
  }
  auto initiate = [state, &task](auto handler) {
    const std::shared_ptr<State> keep = state;
    auto waiter = detail::Waiter<>::make(std::move(handler));
    waiter->on_cancel([weak = std::weak_ptr<State>(keep), cancelled = waiter.get()] {
      if (auto s = weak.lock()) s->withdraw(cancelled);
    });
    {
      std::lock_guard lock(keep->mutex);
      if (waiter->done()) return;
      if (!keep->cancelled && !keep->room_locked()) {
        keep->queued.push_back(State::Queued{waiter, std::move(task)});
        return;
      }
      if (!keep->cancelled) keep->spawn_locked(keep->strand, std::move(task));
    }
    waiter->complete();
  };
  co_await detail::suspend<void(std::exception_ptr)>(std::move(initiate));
}

void TaskGroup::cancel() { state_->cancel(); }

bool TaskGroup::cancelled() const {
  std::lock_guard lock(state_->mutex);
  return state_->cancelled;
}

const CancelFlag& TaskGroup::cancel_flag() const { return state_->flag; }

std::size_t TaskGroup::running() const {
  std::lock_guard lock(state_->mutex);
  return state_->children.size();
}

asio::awaitable<void> TaskGroup::wait() {
  const std::shared_ptr<State> state = state_;
  auto initiate = [state](auto handler) {
    // A local copy: the function object may be gone once the waiter completes.
    const std::shared_ptr<State> keep = state;
    auto slot = asio::get_associated_cancellation_slot(handler);
    auto waiter = detail::Waiter<>::make(std::move(handler));
    // In place of the waiter's own canceller: the children are cancelled, and the wait goes on
    // until they have ended.
    if (slot.is_connected()) {
      slot.assign([weak = std::weak_ptr<State>(keep)](asio::cancellation_type type) {
        if (type == asio::cancellation_type::none) return;
        if (auto s = weak.lock()) s->cancel();
      });
    }
    {
      std::lock_guard lock(keep->mutex);
      if (!keep->children.empty()) {
        keep->waiting.push_back(std::move(waiter));
        return;
      }
    }
    waiter->complete();
  };
  co_await detail::suspend<void(std::exception_ptr)>(std::move(initiate));
  std::exception_ptr failure;
  {
    std::lock_guard lock(state->mutex);
    failure = state->first_error;
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace vexo::async
