#include "shell/process.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "support/system_error.hpp"

// This release of the C library declares these without C linkage.
extern "C" {
#include <sys/pidfd.h>
}

extern char** environ;

namespace vexo::shell {
namespace {

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

void refuse_nul(std::string_view what, std::string_view text) {
  if (has_nul(text)) throw Error::format("{} holds a NUL byte", what);
}

std::vector<std::string> child_environment(const std::vector<EnvChange>& changes) {
  std::vector<std::string> env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) env.emplace_back(*entry);
  for (const auto& change : changes) {
    const std::string prefix = change.name + "=";
    std::erase_if(env, [&](const std::string& entry) { return entry.starts_with(prefix); });
    if (change.value) env.push_back(prefix + *change.value);
  }
  return env;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  result.reserve(texts.size() + 1);
  for (auto& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

class FileActions {
 public:
  FileActions() { ::posix_spawn_file_actions_init(&actions_); }
  ~FileActions() { ::posix_spawn_file_actions_destroy(&actions_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

class Attributes {
 public:
  Attributes() { ::posix_spawnattr_init(&attr_); }
  ~Attributes() { ::posix_spawnattr_destroy(&attr_); }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
  posix_spawnattr_t* get() { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

void check(int rc) {
  if (rc != 0) throw system_error(rc);
}

ExitStatus status_from(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return {ExitStatus::Kind::exited, info.si_status};
  return {ExitStatus::Kind::signalled, info.si_status};
}

}  // namespace

std::string ExitStatus::text() const {
  if (kind == Kind::exited) return fmt::format("exit status: {}", code);
  const char* name = ::sigabbrev_np(code);
  if (name == nullptr) return fmt::format("signal: {}", code);
  return fmt::format("signal: {} (SIG{})", code, name);
}

Process Process::spawn(const SpawnOptions& options) {
  const std::string program = options.program.string();
  refuse_nul("the program path", program);

  pid_t pid = -1;
  try {
    for (const auto& arg : options.args) refuse_nul("an argument", arg);
    for (const auto& change : options.env) {
      refuse_nul("an environment variable name", change.name);
      if (change.name.empty() || change.name.find('=') != std::string::npos) {
        throw Error::format("\"{}\" is not an environment variable name", change.name);
      }
      if (change.value) refuse_nul("the value of environment variable " + change.name, *change.value);
    }
    if (options.working_dir) refuse_nul("the working folder", options.working_dir->string());

    std::vector<std::string> argv_texts{program};
    argv_texts.insert(argv_texts.end(), options.args.begin(), options.args.end());
    std::vector<std::string> env_texts = child_environment(options.env);
    std::vector<char*> argv = pointers(argv_texts);
    std::vector<char*> envp = pointers(env_texts);

    FileActions actions;
    if (options.quiet) {
      check(::posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0));
      check(::posix_spawn_file_actions_addopen(actions.get(), 1, "/dev/null", O_WRONLY, 0));
    }
    if (options.working_dir) {
      check(::posix_spawn_file_actions_addchdir_np(actions.get(), options.working_dir->c_str()));
    }
    // Runs in the child between clone and exec, so a descriptor another thread opens
    // without O_CLOEXEC at the same moment cannot slip through.
    check(::posix_spawn_file_actions_addclosefrom_np(actions.get(), 3));

    // The launcher's own signal handling (an ignored SIGPIPE, a blocked signal) is none of
    // the child's business.
    Attributes attr;
    sigset_t all;
    sigset_t none;
    ::sigfillset(&all);
    ::sigemptyset(&none);
    check(::posix_spawnattr_setsigdefault(attr.get(), &all));
    check(::posix_spawnattr_setsigmask(attr.get(), &none));
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (options.new_session) flags |= POSIX_SPAWN_SETSID;
    check(::posix_spawnattr_setflags(attr.get(), flags));

    auto* start = options.search_path ? ::posix_spawnp : ::posix_spawn;
    check(start(&pid, program.c_str(), actions.get(), attr.get(), argv.data(), envp.data()));
  } catch (Error& e) {
    throw std::move(e).with_context("start {}", program);
  }

  // The child is ours and not yet reaped, so its pid cannot have been reused here.
  const int pidfd = ::pidfd_open(pid, 0);
  if (pidfd < 0) {
    const int err = errno;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    throw system_error(err).with_context("watch the process {}", pid);
  }
  return Process(pid, UniqueFd(pidfd));
}

std::optional<ExitStatus> Process::reap(int options) {
  if (status_) return status_;
  siginfo_t info;
  std::memset(&info, 0, sizeof info);
  while (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd_.get()), &info,
                  WEXITED | options) != 0) {
    if (errno != EINTR) throw system_error(errno).with_context("wait for the process {}", pid_);
  }
  if (info.si_pid == 0) return std::nullopt;
  status_ = status_from(info);
  return status_;
}

ExitStatus Process::wait() { return *reap(0); }

std::optional<ExitStatus> Process::try_wait() { return reap(WNOHANG); }

bool Process::kill(int signal) {
  if (status_) return false;
  if (::pidfd_send_signal(pidfd_.get(), signal, nullptr, 0) == 0) return true;
  if (errno == ESRCH) return false;
  throw system_error(errno).with_context("signal the process {}", pid_);
}

}  // namespace vexo::shell
