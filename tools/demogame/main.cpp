// The demo game packed into the development service's titles. Started by the launcher with
// "--launcher-port=PORT --launcher-secret=SECRET", it links to the launcher's local API, sets the
// player's presence, asks for a game session and a fresh friends list, and prints what the launcher
// sends, until it is asked to stop (SIGTERM or SIGINT). It has no window.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <boost/asio/buffer.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

struct Link {
  std::string port;
  std::string secret;
  std::string title;
};

void say(const std::string& line) {
  std::printf("demogame: %s\n", line.c_str());
  std::fflush(stdout);
}

// The value of "--name=VALUE" or "--name VALUE".
std::optional<std::string> argument(int argc, char** argv, const std::string& name) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.starts_with(name + "=")) return arg.substr(name.size() + 1);
    if (arg == name && i + 1 < argc) return argv[i + 1];
  }
  return std::nullopt;
}

// The release's title id, written beside the program's folder when the release was made.
std::string own_title() {
  std::error_code error;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  std::ifstream in(exe.parent_path().parent_path() / "title.txt");
  std::string title;
  std::getline(in, title);
  return title;
}

// The user's temporary folder as the launcher finds it: $XDG_RUNTIME_DIR when absolute, else $TMPDIR
// when set, else $XDG_CACHE_HOME/vexo-tmp (when absolute), else ~/.cache/vexo-tmp.
std::filesystem::path temporary_folder() {
  const auto env = [](const char* name) -> std::string {
    const char* value = std::getenv(name);
    return value ? value : "";
  };
  if (const auto runtime = env("XDG_RUNTIME_DIR"); runtime.starts_with('/')) return runtime;
  if (const auto tmpdir = env("TMPDIR"); !tmpdir.empty()) return tmpdir;
  if (const auto cache = env("XDG_CACHE_HOME"); cache.starts_with('/'))
    return std::filesystem::path(cache) / "vexo-tmp";
  return std::filesystem::path(env("HOME")) / ".cache/vexo-tmp";
}

// A game started without the launcher's arguments finds the running launcher through its lockfile,
// trusted only in a real folder of this user (never a link, never someone else's).
std::optional<Link> from_lockfile() {
  const auto folder = temporary_folder() / "vexo-launcher";
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
    return std::nullopt;
  std::ifstream in(folder / "launcher.json", std::ios::binary);
  const auto lockfile = nlohmann::json::parse(in, nullptr, false);
  if (!lockfile.is_object() || !lockfile.value("port", nlohmann::json()).is_number_unsigned() ||
      !lockfile.value("secret", nlohmann::json()).is_string()) {
    return std::nullopt;
  }
  return Link{std::to_string(lockfile["port"].get<unsigned>()), lockfile["secret"].get<std::string>(), ""};
}

// The game session token is the player's credential: shown by its length only.
std::string without_token(std::string body) {
  const std::string key = "\"session_token\":\"";
  auto at = body.find(key);
  if (at == std::string::npos) return body;
  at += key.size();
  const auto end = body.find('"', at);
  if (end == std::string::npos) return body;
  const std::string hidden = "(" + std::to_string(end - at) + " characters)";
  return body.replace(at, end - at, hidden);
}

// The reply's status.
unsigned request(const Link& link, http::verb verb, const std::string& target, const std::string& body) {
  asio::io_context io;
  tcp::socket socket(io);
  asio::connect(socket, tcp::resolver(io).resolve("127.0.0.1", link.port));
  http::request<http::string_body> req(verb, target, 11);
  req.set(http::field::host, "127.0.0.1:" + link.port);
  req.set(http::field::authorization, "Bearer " + link.secret);
  if (!body.empty()) {
    req.set(http::field::content_type, "application/json");
    req.body() = body;
  }
  req.prepare_payload();
  http::write(socket, req);
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  http::read(socket, buffer, res);
  say(std::string(req.method_string()) + " " + target + ": " + std::to_string(res.result_int()) + " " +
      without_token(res.body()));
  return res.result_int();
}

// The launcher may not yet count this game as the one being played when it first reports, and
// answers 409 until it does: ask again for a while.
void set_presence(const Link& link) {
  const std::string presence =
      R"({"title":")" + link.title +
      R"(","activity":{"show":"online","state":"Playing the demo","location":"The first level"}})";
  for (int attempt = 0; attempt < 120; ++attempt) {
    if (request(link, http::verb::put, "/presence", presence) != 409) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  say("presence not set: the launcher does not count this game as played");
}

void talk(const Link& link) {
  asio::io_context io;
  beast::websocket::stream<tcp::socket> ws(io);
  try {
    asio::connect(ws.next_layer(), tcp::resolver(io).resolve("127.0.0.1", link.port));
    ws.set_option(beast::websocket::stream_base::decorator([&](beast::websocket::request_type& req) {
      req.set(http::field::authorization, "Bearer " + link.secret);
    }));
    ws.handshake("127.0.0.1:" + link.port, "/ws");
  } catch (const std::exception& e) {
    say(std::string("not linked: ") + e.what());
    return;
  }
  say("linked to the launcher");
  // The link's frames wait in the socket while the game reports over HTTP.
  try {
    set_presence(link);
  } catch (const std::exception& e) {
    say(std::string("presence not set: ") + e.what());
  }
  try {
    request(link, http::verb::get, "/session?title=" + link.title, "");
  } catch (const std::exception& e) {
    say(std::string("no game session: ") + e.what());
  }
  try {
    ws.text(true);
    ws.write(asio::buffer(std::string_view(R"({"type":"friends.refresh"})")));
    for (;;) {
      beast::flat_buffer buffer;
      ws.read(buffer);
      say("from the launcher: " + without_token(beast::buffers_to_string(buffer.data())));
    }
  } catch (const std::exception& e) {
    say(std::string("link ended: ") + e.what());
  }
}

}  // namespace

int main(int argc, char** argv) {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  // Blocked before any thread starts, so only sigwait below takes them.
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  Link link{argument(argc, argv, "--launcher-port").value_or(""),
            argument(argc, argv, "--launcher-secret").value_or(""), own_title()};
  say("started as " + (link.title.empty() ? std::string("an unknown title") : link.title));
  if (link.port.empty() || link.secret.empty()) {
    if (auto found = from_lockfile()) {
      say("not started by the launcher: found it through its lockfile");
      link.port = found->port;
      link.secret = found->secret;
    }
  }
  if (link.port.empty() || link.secret.empty()) {
    say("not started by the launcher: no local API to link to");
  } else {
    std::thread(talk, link).detach();
  }
  int signal = 0;
  sigwait(&stop, &signal);
  say("asked to stop; goodbye");
  std::_Exit(0);
}
