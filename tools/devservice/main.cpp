// vexo-devservice: a stand-in for the maker's service on 127.0.0.1, for trying the launcher on
// one machine. Everything it serves is made at start and kept in memory only.
//
//   vexo-devservice [--port N] [--approve-after MS] [--friend-period MS] [--demogame PATH]
//                   [--demo-root DIR] [--update-feed]
//
// The first line it prints is "vexo-devservice listening on http://127.0.0.1:PORT"; point the
// launcher at it with VEXO_SESSION_URL set to that address. With --update-feed it also serves a
// launcher update and prints "update feed at URL" and "update public key KEY": a launcher built
// with that feed and key (the update rig takes both from its environment) finds it.
#include <stdlib.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <fmt/format.h>

#include <charconv>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>

#include "support/http/server.hpp"
#include "tools/devservice/demo_titles.hpp"
#include "tools/devservice/friends_script.hpp"
#include "tools/devservice/routes.hpp"
#include "tools/devservice/update_feed.hpp"

namespace {

namespace asio = boost::asio;
namespace stdfs = std::filesystem;
using namespace vexo;

struct Arguments {
  devservice::Options options;
  stdfs::path demogame;
  stdfs::path demo_root;
  bool update_feed = false;
};

std::uint64_t number(const std::string& flag, const char* text) {
  std::uint64_t value = 0;
  const std::string_view view(text);
  auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), value);
  if (error != std::errc() || end != view.data() + view.size())
    throw std::runtime_error(flag + " takes a number");
  return value;
}

Arguments parse(int argc, char** argv) {
  Arguments args;
  args.demogame = stdfs::read_symlink("/proc/self/exe").parent_path() / "vexo-demogame";
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--update-feed") {
      args.update_feed = true;
      continue;
    }
    if (i + 1 >= argc) throw std::runtime_error("unknown argument or missing value: " + flag);
    const char* value = argv[++i];
    if (flag == "--port") {
      const auto port = number(flag, value);
      if (port > 65535) throw std::runtime_error("--port takes 0 to 65535");
      args.options.port = static_cast<std::uint16_t>(port);
    } else if (flag == "--approve-after") {
      args.options.approve_after = std::chrono::milliseconds(number(flag, value));
    } else if (flag == "--friend-period") {
      args.options.friend_period =
          std::chrono::milliseconds(std::max<std::uint64_t>(100, number(flag, value)));
    } else if (flag == "--demogame") {
      args.demogame = value;
    } else if (flag == "--demo-root") {
      args.demo_root = value;
    } else {
      throw std::runtime_error("unknown argument: " + flag);
    }
  }
  return args;
}

// A private folder for the demo releases' sources when none was named; removed at exit.
struct ScratchFolder {
  stdfs::path path;
  ~ScratchFolder() {
    std::error_code ignored;
    if (!path.empty()) stdfs::remove_all(path, ignored);
  }
};

http::Router make_router(const devservice::StatePtr& state,
                         const std::optional<devservice::UpdateFeed>& update) {
  http::Router router;
  if (update) devservice::add_update_routes(router, state, *update);
  devservice::add_auth_routes(router, state);
  devservice::add_catalog_routes(router, state);
  devservice::add_social_routes(router, state);
  router.fallback([state](http::Request request) -> asio::awaitable<http::Response> {
    if (auto reply = devservice::catalog_path_route(*state, request)) co_return std::move(*reply);
    if (auto reply = devservice::social_path_route(*state, request)) co_return std::move(*reply);
    co_return http::Response::empty(404);
  });
  return router;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  try {
    Arguments args = parse(argc, argv);
    ScratchFolder scratch;
    if (args.demo_root.empty()) {
      const char* tmp = std::getenv("TMPDIR");
      std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vexo-devservice-XXXXXX";
      if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot make a folder for the demo titles");
      scratch.path = args.demo_root = pattern;
    }

    // Declared before the io_context, so the tasks the context still holds at exit go first.
    auto state = std::make_shared<devservice::DevState>();
    state->options = args.options;
    devservice::seed_social(*state);
    devservice::publish_demo_titles(*state, args.demo_root, args.demogame);

    asio::io_context io(1);
    state->executor = io.get_executor();
    auto server = http::Server::bind(io.get_executor(), args.options.port);
    state->base_url = fmt::format("http://127.0.0.1:{}", server->port());
    std::optional<devservice::UpdateFeed> update;
    if (args.update_feed) update = devservice::make_update_feed(args.demo_root / "update-installer.log");
    asio::co_spawn(io, server->serve(make_router(state, update)), asio::detached);
    devservice::start_friend_script(*state);

    asio::signal_set signals(io, SIGINT, SIGTERM);
    signals.async_wait([&](const boost::system::error_code&, int) {
      server->stop();
      io.stop();
    });
    fmt::print("vexo-devservice listening on {}\n", state->base_url);
    fmt::print("demo releases in {}\n", args.demo_root.string());
    if (update) {
      fmt::print("update feed at {}\n", devservice::update_feed_url(*state));
      fmt::print("update public key {}\n", update->public_key);
      fmt::print("update installer records its runs in {}\n", update->record.string());
    }
    io.run();
    return 0;
  } catch (const std::exception& e) {
    fmt::print(stderr, "vexo-devservice: {}\n", e.what());
    return 1;
  }
}
