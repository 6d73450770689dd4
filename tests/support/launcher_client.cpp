/*
 * Runs the launcher as a child process for tests and talks to it over a Unix socket, one JSON
 * object per line. LauncherHome supplies a separate directory tree and environment;
 * Launcher::start spawns the program there and returns once the socket accepts a connection. After
 * that, requests go out as lines and read_message splits what comes back. Events that arrive while
 * a reply is awaited are queued in events_ for next_event and next_any_event.
 */
#include "tests/support/launcher_client.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/fs.hpp"
#include "tests/support/fake_service.hpp"

namespace vexo::testkit {

namespace {

// Bounds on waits that only a broken launcher reaches; no test measures time.
constexpr auto give_up_after = std::chrono::seconds(30);

std::string read_whole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Makes one attempt on a fresh socket. The result is empty while the socket file is missing or
// nobody listens on it yet, and the caller retries.
UniqueFd try_connect(const std::filesystem::path& path) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) return {};
  return fd;
}

// poll also returns 1 when the peer has hung up, so true means that the next read will not block,
// not that there is data. A timeout and a poll error both give false.
bool wait_readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  int ms = static_cast<int>(std::chrono::milliseconds(give_up_after).count());
  return ::poll(&p, 1, ms) == 1;
}

// Goes through a shell because limits, redirection and a change of user must be in place before
// the program starts. After sh -c, the word following the script becomes $0, here the program, and
// args become $@. The final exec replaces the shell, so signals reach the launcher itself.
shell::SpawnOptions launcher_options(const LauncherHome& home, std::vector<std::string> args,
                                     std::vector<shell::EnvChange> extra, const std::filesystem::path& out,
                                     const std::filesystem::path& err,
                                     const std::filesystem::path& program = VEXO_LAUNCHER_EXE) {
  shell::SpawnOptions options;
  options.program = "/bin/sh";
  // An ignored XFSZ stays ignored across exec, so a write past the file limit fails with an error
  // and does not kill the launcher. The shell opens both output files before setpriv changes the
  // user, so that user needs no right to create them.
  options.args = {
      "-c",
      "if [ -n \"$VEXO_TEST_FILE_BLOCKS\" ]; then trap '' XFSZ; ulimit -f \"$VEXO_TEST_FILE_BLOCKS\"; fi; "
      "if [ -n \"$VEXO_TEST_NO_OVERRIDE\" ]; then set -- setpriv "
      "--bounding-set=-dac_override,-dac_read_search,-fowner -- \"$0\" \"$@\"; else set -- \"$0\" \"$@\"; "
      "fi; "
      "if [ -n \"$VEXO_TEST_AS_USER\" ]; then set -- setpriv --reuid=\"$VEXO_TEST_AS_USER\" "
      "--regid=\"$VEXO_TEST_AS_USER\" --clear-groups -- \"$@\"; fi; "
      "exec \"$@\" >\"$VEXO_TEST_OUT\" 2>\"$VEXO_TEST_ERR\"",
      program.string()};
  options.args.insert(options.args.end(), args.begin(), args.end());
  options.env = home.environment();
  options.env.push_back(shell::EnvChange::set("VEXO_TEST_OUT", out.string()));
  options.env.push_back(shell::EnvChange::set("VEXO_TEST_ERR", err.string()));
  // Appended last, so a VEXO_TEST_ switch set by a test comes after the entry in environment()
  // that unsets it.
  options.env.insert(options.env.end(), extra.begin(), extra.end());
  options.working_dir = home.root();
  return options;
}

}  // namespace

LauncherHome::LauncherHome() {
  for (const char* name : {"home", "config", "data", "tmp", "run", "bin"}) {
    std::filesystem::create_directory(root() / name);
  }
  std::filesystem::permissions(root() / "run", std::filesystem::perms::owner_all);
}

// The unset entries keep settings of the shell that runs the tests from leaking in. bin leads
// PATH, so the xdg-open that FakeOpener puts there is found before the system's.
std::vector<shell::EnvChange> LauncherHome::environment() const {
  const char* path = std::getenv("PATH");
  return {
      shell::EnvChange::set("HOME", (root() / "home").string()),
      shell::EnvChange::set("XDG_CONFIG_HOME", config_home().string()),
      shell::EnvChange::set("XDG_DATA_HOME", data_home().string()),
      shell::EnvChange::set("XDG_RUNTIME_DIR", temp().string()),
      shell::EnvChange::set("TMPDIR", (root() / "tmp").string()),
      shell::EnvChange::set("PATH", bin().string() + ":" + (path ? path : "/usr/bin:/bin")),
      // A session bus that is not there: the launcher never reaches the user's own keyring, and keeps
      // its refresh token in the fallback file.
      shell::EnvChange::set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (root() / "run/no-bus").string()),
      shell::EnvChange::unset("VEXO_LOG"),
      shell::EnvChange::unset("NO_COLOR"),
      shell::EnvChange::unset("VEXO_SESSION_URL"),
      shell::EnvChange::unset("VEXO_CONTENT_BASE"),
      shell::EnvChange::unset("VEXO_INSTALL_ROOT"),
      shell::EnvChange::unset("VEXO_TEST_FILE_BLOCKS"),
      shell::EnvChange::unset("VEXO_TEST_NO_OVERRIDE"),
      shell::EnvChange::unset("VEXO_TEST_AS_USER"),
  };
}

Launcher::Launcher(shell::Process process, UniqueFd socket, std::filesystem::path out,
                   std::filesystem::path err)
    : process_(std::move(process)), socket_(std::move(socket)), out_(std::move(out)), err_(std::move(err)) {}

Launcher Launcher::start(const LauncherHome& home, std::vector<shell::EnvChange> extra, std::string name) {
  return start_program(VEXO_LAUNCHER_EXE, home, std::move(extra), std::move(name));
}

// name is the stem of the socket and of both output files, so launchers sharing a home need
// different names.
Launcher Launcher::start_program(const std::filesystem::path& program, const LauncherHome& home,
                                 std::vector<shell::EnvChange> extra, std::string name) {
  auto bridge = home.root() / (name + ".sock");
  auto out = home.root() / (name + ".out");
  auto err = home.root() / (name + ".err");
  auto process = shell::Process::spawn(
      launcher_options(home, {"--headless", "--bridge", bridge.string()}, extra, out, err, program));
  auto deadline = std::chrono::steady_clock::now() + give_up_after;
  // Looking for an exited process in each round reports an early crash at once, with its error
  // output, where waiting for the socket alone would take the full 30 seconds.
  for (;;) {
    if (auto fd = try_connect(bridge)) return Launcher(std::move(process), std::move(fd), out, err);
    if (auto status = process.try_wait()) {
      throw std::runtime_error("the launcher ended before serving its bridge (" + status->text() +
                               "): " + read_whole(err));
    }
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the bridge never came up");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Output goes to once.out and once.err, which the next run in the same home truncates, so read
// them before that.
shell::ExitStatus Launcher::run_to_end(const LauncherHome& home, std::vector<std::string> args,
                                       std::vector<shell::EnvChange> extra) {
  auto process = shell::Process::spawn(launcher_options(home, std::move(args), std::move(extra),
                                                        home.root() / "once.out", home.root() / "once.err"));
  return process.wait();
}

// The wait after SIGKILL reaps the child, so no zombie stays behind.
Launcher::~Launcher() {
  if (process_ && !process_->try_wait()) {
    process_->kill(SIGKILL);
    process_->wait();
  }
}

// line must not contain a newline, since that ends a message; dump() without indentation escapes
// those inside strings. send may take part of the data, hence the loop, and MSG_NOSIGNAL turns a
// closed peer into an error return where SIGPIPE could end the test program.
void Launcher::send_line(const std::string& line) {
  std::string data = line + "\n";
  std::size_t sent = 0;
  while (sent < data.size()) {
    ssize_t n = ::send(socket_.get(), data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) throw std::runtime_error("the bridge closed while sending");
    sent += static_cast<std::size_t>(n);
  }
}

// One recv can bring several lines or part of one, so input_ keeps what is left over. It is
// searched before polling, because a complete line already received would otherwise wait for new
// traffic.
nlohmann::json Launcher::read_message() {
  for (;;) {
    if (auto nl = input_.find('\n'); nl != std::string::npos) {
      last_line_ = input_.substr(0, nl);
      input_.erase(0, nl + 1);
      return nlohmann::json::parse(last_line_);
    }
    if (!wait_readable(socket_.get())) throw std::runtime_error("no message from the bridge");
    char buffer[4096];
    ssize_t n = ::recv(socket_.get(), buffer, sizeof(buffer), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::string status = process_->try_wait() ? process_->wait().text() : "still running";
      throw std::runtime_error("the bridge closed (" + status + "): " + err());
    }
    input_.append(buffer, static_cast<std::size_t>(n));
  }
}

// Events are queued for later, but a reply with another id is dropped, so finish one request
// before starting the next.
nlohmann::json Launcher::await_id(std::int64_t id) {
  for (;;) {
    auto message = read_message();
    if (message.contains("event")) {
      events_.push_back(std::move(message));
    } else if (message.value("id", std::int64_t{-1}) == id) {
      return message;
    }
  }
}

// Returns the reply parsed and as raw text. For {"id":3,"ok":{"b":1,"a":2}} the prefix has 13
// characters; removing it and the last brace leaves {"b":1,"a":2}, whose key order the parsed
// value loses. last_line_ still belongs to this reply because await_id reads nothing after it. A
// line spelled differently leaves text empty.
BridgeReply Launcher::call(const std::string& command, nlohmann::json args) {
  std::int64_t id = next_id_++;
  send_line(nlohmann::json{{"id", id}, {"cmd", command}, {"args", std::move(args)}}.dump());
  auto message = await_id(id);
  // The reply line is {"id":N,"ok":VALUE} or {"id":N,"err":TEXT}; keep VALUE's own bytes.
  bool ok = message.contains("ok");
  std::string prefix = "{\"id\":" + std::to_string(id) + (ok ? ",\"ok\":" : ",\"err\":");
  std::string text;
  if (last_line_.starts_with(prefix) && last_line_.ends_with("}"))
    text = last_line_.substr(prefix.size(), last_line_.size() - prefix.size() - 1);
  return BridgeReply{ok, ok ? message["ok"] : message["err"], std::move(text)};
}

nlohmann::json Launcher::window() {
  std::int64_t id = next_id_++;
  send_line(nlohmann::json{{"id", id}, {"shell", "window"}}.dump());
  return await_id(id).at("ok");
}

// window() acts as a barrier: both lines travel on one ordered stream, so its reply comes after
// the event line has arrived.
void Launcher::inject(const nlohmann::json& event) {
  send_line(event.dump());
  window();
}

// Takes the oldest queued match and leaves other events in order for later calls. Replies read
// while waiting here are dropped.
nlohmann::json Launcher::next_event(const std::string& name) {
  for (;;) {
    for (auto it = events_.begin(); it != events_.end(); ++it) {
      if ((*it)["event"] == name) {
        auto payload = (*it)["payload"];
        events_.erase(it);
        return payload;
      }
    }
    auto message = read_message();
    if (message.contains("event")) events_.push_back(std::move(message));
  }
}

shell::ExitStatus Launcher::quit() {
  send_line(nlohmann::json{{"id", next_id_++}, {"cmd", "quit"}, {"args", nlohmann::json::object()}}.dump());
  return wait();
}

nlohmann::json Launcher::next_any_event() {
  while (events_.empty()) {
    auto message = read_message();
    if (message.contains("event")) events_.push_back(std::move(message));
  }
  auto event = std::move(events_.front());
  events_.pop_front();
  return event;
}

void Launcher::kill() {
  if (process_ && !process_->try_wait()) process_->kill(SIGKILL);
  if (process_) process_->wait();
}

shell::ExitStatus Launcher::wait() { return process_->wait(); }
bool Launcher::running() { return !process_->try_wait(); }
std::string Launcher::out() const { return read_whole(out_); }
std::string Launcher::err() const { return read_whole(err_); }

// Counts blocks of the shell's ulimit -f, not bytes. Zero is a real limit, since the script tests
// for a non-empty string and "0" is one.
shell::EnvChange file_size_limit(std::size_t blocks) {
  return shell::EnvChange::set("VEXO_TEST_FILE_BLOCKS", std::to_string(blocks));
}

// Root's capabilities bypass permission bits, so a test that expects a protected file to be
// refused would not hold under root.
shell::EnvChange bound_by_file_modes() {
  // Only root holds the rights to give up; anyone else is bound already.
  return ::geteuid() == 0 ? shell::EnvChange::set("VEXO_TEST_NO_OVERRIDE", "1")
                          : shell::EnvChange::unset("VEXO_TEST_NO_OVERRIDE");
}

// The number serves as both user and group id, and switching to it needs root's rights.
shell::EnvChange as_user(uid_t uid) {
  return shell::EnvChange::set("VEXO_TEST_AS_USER", std::to_string(uid));
}

void wait_until(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + give_up_after;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("gave up waiting");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// The script's open for writing blocks until next_call opens the other end, so an early call is
// not lost. printf ends each argument with a null byte, which no argument can contain, so spaces
// and newlines survive.
FakeOpener::FakeOpener(const LauncherHome& home) : fifo_(home.root() / "opener.fifo") {
  if (::mkfifo(fifo_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
  fs::write_atomic(home.bin() / "xdg-open",
                   "#!/bin/sh\nexec 3>'" + fifo_.string() + "'\nprintf '%s\\0' \"$@\" >&3\n", 0755);
}

// O_NONBLOCK lets open return without a writer, where a blocking one would ignore the time limit.
// The script holds the FIFO open until it exits, so a read of 0 bytes after data marks the end of
// the call.
std::vector<std::string> FakeOpener::next_call() {
  UniqueFd fd(::open(fifo_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  std::string data;
  bool writer_seen = false;
  for (;;) {
    if (!wait_readable(fd.get())) throw std::runtime_error("the opener was never started");
    char buffer[4096];
    ssize_t n = ::read(fd.get(), buffer, sizeof(buffer));
    if (n > 0) {
      writer_seen = true;
      data.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 && writer_seen) {
      break;
    } else if (n == 0) {
      // No writer yet: a FIFO without one reads as ended at once, so wait for it to appear.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  std::vector<std::string> args;
  // For "a\0b\0", 4 bytes, this takes a at 0 and b at 2 and stops at 4. An empty argument stays as
  // an empty string.
  for (std::size_t start = 0; start < data.size();) {
    auto end = data.find('\0', start);
    args.push_back(data.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

// Prepares both sides of a refresh: the token file on disk and the service's answer. The answer
// carries a different refresh token, so a test can tell whether the stored one was replaced.
void store_session(const LauncherHome& home, vexo::testkit::FakeService& service,
                   const nlohmann::json& player, const std::string& session_token) {
  const auto token = home.app_data() / "secrets/refresh-token.token";
  fs::ensure_private_dir(token.parent_path());
  fs::write_private_file(token, "rt-stored");
  service.on("POST", "/v1/auth/refresh",
             vexo::testkit::Reply::json(200, nlohmann::json{{"session_token", session_token},
                                                            {"refresh_token", "rt-2"},
                                                            {"expires_at", 1999999999},
                                                            {"player", player}}
                                                 .dump()));
}

}  // namespace vexo::testkit
