// The real launcher for tests: started headless in private HOME, XDG and temporary folders, driven
// over its bridge socket, its standard output and error kept in files.
#pragma once

#include <sys/types.h>
#include <nlohmann/json.hpp>

#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/process.hpp"
#include "support/unique_fd.hpp"
#include "tests/support/temp_dir.hpp"

namespace vexo::testkit {
class FakeService;
}

namespace vexo::testkit {

// The folders one or more launchers share: HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_RUNTIME_DIR,
// TMPDIR, and a "bin" folder put first on PATH for stand-in programs. No session bus is reachable,
// so the credential store always fails and the refresh token goes to the fallback file.
class LauncherHome {
 public:
  LauncherHome();

  const std::filesystem::path& root() const { return dir_.path(); }
  std::filesystem::path config_home() const { return root() / "config"; }
  std::filesystem::path data_home() const { return root() / "data"; }
  // The launcher's temporary folder, where its discovery folder lives: the runtime folder, which comes
  // before TMPDIR.
  std::filesystem::path temp() const { return root() / "run"; }
  std::filesystem::path bin() const { return root() / "bin"; }
  // The launcher's application data folder, where config.json lives.
  std::filesystem::path app_data() const { return config_home() / "games.vexo.launcher"; }

  // The environment of a launcher started here, with the variables the launcher reads unset.
  std::vector<shell::EnvChange> environment() const;

 private:
  TempDir dir_;
};

// A refresh token stored in `home` and the service's renewal of it, as `session_token` for `player`:
// a launcher started there signs the player in by itself at start-up.
void store_session(const LauncherHome& home, vexo::testkit::FakeService& service,
                   const nlohmann::json& player, const std::string& session_token = "st-1");

struct BridgeReply {
  bool ok = false;
  nlohmann::json value;  // the result, or the error text as a JSON string
  std::string text;      // the value exactly as the launcher wrote it
};

class Launcher {
 public:
  // Starts "vexo-launcher --headless --bridge <root>/<name>.sock" with `extra` applied after the
  // home's environment, and connects once the bridge is up.
  static Launcher start(const LauncherHome& home, std::vector<shell::EnvChange> extra = {},
                        std::string name = "bridge");
  // The same with another build of the launcher's program.
  static Launcher start_program(const std::filesystem::path& program, const LauncherHome& home,
                                std::vector<shell::EnvChange> extra = {}, std::string name = "bridge");
  // Starts the executable with these arguments and waits for it to end; for launches that never
  // serve a bridge.
  static shell::ExitStatus run_to_end(const LauncherHome& home, std::vector<std::string> args,
                                      std::vector<shell::EnvChange> extra = {});

  Launcher(Launcher&&) = default;
  // Stops a launcher that is still running.
  ~Launcher();

  BridgeReply call(const std::string& command, nlohmann::json args = nlohmann::json::object());
  // The window query: {"visible":B,"minimized":B,"focused":B}.
  nlohmann::json window();
  // A shell event, then a window query, so the event has been handled when this returns.
  void inject(const nlohmann::json& event);
  // Sends raw text (a newline is added).
  void send_line(const std::string& line);
  // The next event with this name, reading on when needed.
  nlohmann::json next_event(const std::string& name);
  // The next event of any name, in arrival order: {"event":NAME,"payload":VALUE}.
  nlohmann::json next_any_event();
  // The events already read (while waiting for a reply) and not yet taken, in arrival order, without
  // reading on: what came before the last reply.
  const std::deque<nlohmann::json>& queued_events() const { return events_; }

  // Ends the launcher at once (SIGKILL), as a crash would, and waits for it.
  void kill();

  // The command quit, then the end of the process. Its answer is not waited for: the process may end
  // before it is sent.
  shell::ExitStatus quit();
  shell::ExitStatus wait();
  bool running();
  // The launcher's own process: the shell that starts it execs it.
  pid_t pid() const { return process_->pid(); }
  std::string out() const;  // standard output so far
  std::string err() const;

 private:
  Launcher(shell::Process process, UniqueFd socket, std::filesystem::path out, std::filesystem::path err);
  nlohmann::json read_message();
  nlohmann::json await_id(std::int64_t id);

  std::optional<shell::Process> process_;
  UniqueFd socket_;
  std::filesystem::path out_;
  std::filesystem::path err_;
  std::string input_;
  std::string last_line_;
  std::deque<nlohmann::json> events_;
  std::int64_t next_id_ = 1;
};

// For Launcher::start: no file the launcher writes can grow past `blocks` times 512 bytes; a write past
// that fails with "File too large" (and no signal ends the process), even for root.
shell::EnvChange file_size_limit(std::size_t blocks);

// For Launcher::start: the launcher runs without the rights that let root ignore file modes, so a
// read-only folder stops it as it stops a player.
shell::EnvChange bound_by_file_modes();

// For Launcher::start (by root only): the launcher runs as user and group `uid`, without supplementary
// groups, as a second user of the machine would.
shell::EnvChange as_user(uid_t uid);

// Checks `done` every 10 ms until it holds; throws std::runtime_error after the 30 s that only a broken
// launcher takes, so no test depends on how fast the machine is.
void wait_until(const std::function<bool()>& done);

// A stand-in "xdg-open" in the home's bin folder that writes its arguments, each followed by NUL,
// into a FIFO; next_call() blocks until one call has written them.
class FakeOpener {
 public:
  explicit FakeOpener(const LauncherHome& home);
  std::vector<std::string> next_call();

 private:
  std::filesystem::path fifo_;
};

}  // namespace vexo::testkit
