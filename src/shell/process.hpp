// Child processes: started with posix_spawn, waited for and stopped through a pidfd, so a
// pid the system has since reused is never waited for or signalled.
#pragma once

#include <sys/types.h>

#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/error.hpp"
#include "support/unique_fd.hpp"

namespace vexo::shell {

// One change to the environment the child inherits: set `name` to `value`, or remove it
// when `value` is empty.
struct EnvChange {
  std::string name;
  std::optional<std::string> value;

  static EnvChange set(std::string name, std::string value) { return {std::move(name), std::move(value)}; }
  static EnvChange unset(std::string name) { return {std::move(name), std::nullopt}; }
};

struct SpawnOptions {
  std::filesystem::path program{};  // run as given; looked up on PATH only with search_path
  std::vector<std::string> args{};  // after argv[0], which is the program as given
  std::vector<EnvChange> env{};     // applied in order to the launcher's own environment
  std::optional<std::filesystem::path> working_dir{};
  bool search_path = false;
  // Standard input and output from /dev/null; otherwise all three are inherited.
  bool quiet = false;
  // A session and process group of its own: the child is detached from the launcher's terminal and
  // from signals sent to the launcher's group.
  bool new_session = false;
};

struct ExitStatus {
  enum class Kind { exited, signalled };
  Kind kind;
  int code;  // the exit code, or the signal number when signalled

  bool success() const { return kind == Kind::exited && code == 0; }
  // "exit status: 3", "signal: 9 (SIGKILL)"
  std::string text() const;
  friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};

class Process {
 public:
  // Starts the program with every descriptor of the launcher but 0, 1 and 2 closed in the
  // child, signal dispositions and mask reset. Fails with "start {program}" and the system's
  // error as cause; an argument, variable or path holding a NUL byte is refused before
  // anything starts.
  static Process spawn(const SpawnOptions& options);

  Process(Process&&) noexcept = default;
  Process& operator=(Process&&) noexcept = default;
  // Neither waits nor stops the child: it outlives this handle (and the launcher).
  ~Process() = default;

  pid_t pid() const { return pid_; }
  // Becomes readable when the child has ended; for poll or an event loop.
  int pidfd() const { return pidfd_.get(); }

  // Blocks until the child has ended; later calls return the same status.
  ExitStatus wait();
  // The status when the child has ended, without blocking.
  std::optional<ExitStatus> try_wait();
  // Sends `signal` to this child. False when it had already ended (that is no error).
  bool kill(int signal = SIGKILL);

 private:
  Process(pid_t pid, UniqueFd pidfd) : pid_(pid), pidfd_(std::move(pidfd)) {}
  std::optional<ExitStatus> reap(int options);

  pid_t pid_ = -1;
  UniqueFd pidfd_;
  std::optional<ExitStatus> status_;
};

}  // namespace vexo::shell
