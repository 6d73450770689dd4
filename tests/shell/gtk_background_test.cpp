// The window before its page has drawn, in this process: a development server that takes the
// connection and never answers keeps the page from ever drawing, so what shows is the window's own
// background. Run by ctest through with_xvfb.sh in a process of its own; on its own it skips.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstdlib>

#include "shell/gtk/gtk_shell.hpp"
#include "support/unique_fd.hpp"
#include "tests/shell/scoped_env.hpp"

#include <fmt/format.h>

namespace vexo::shell::gtk {
namespace {

using Pixel = std::array<int, 3>;

// A loopback port that accepts connections (the kernel does) and never answers them.
std::uint16_t silent_server(UniqueFd& listener) {
  listener = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener.get() < 0 || ::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener.get(), 8) != 0 ||
      ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error("cannot listen on loopback");
  return ntohs(address.sin_port);
}

Pixel screen_pixel(int x, int y) {
  GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, 1, 1);
  if (!pixbuf) return {-1, -1, -1};
  const guchar* bytes = gdk_pixbuf_read_pixels(pixbuf);
  Pixel pixel{bytes[0], bytes[1], bytes[2]};
  g_object_unref(pixbuf);
  return pixel;
}

TEST(GtkBackgroundTest, BeforeThePageHasDrawnTheWindowShowsTheThemesBackground) {
  const char* display = std::getenv("VEXO_TEST_DISPLAY");
  if (!display) GTEST_SKIP() << "needs a display: ctest runs this through tests/shell/with_xvfb.sh";
  test_support::ScopedEnv x_display("DISPLAY", display);
  test_support::ScopedEnv no_sandbox("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1");
  test_support::ScopedEnv software_gl("LIBGL_ALWAYS_SOFTWARE", "1");
  test_support::ScopedEnv no_bridge("NO_AT_BRIDGE", "1");
  test_support::ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vexo-no-bus");

  UniqueFd listener;
  const std::uint16_t port = silent_server(listener);
  PageConfig page;
  page.content_security_policy = "default-src 'self'";
  page.dev_url = fmt::format("http://127.0.0.1:{}/", port);
  WindowConfig window;
  window.label = "main";
  window.title = "Vexo Games";
  window.width = 1180;
  window.height = 740;
  window.min_width = 940;
  window.min_height = 620;
  window.decorations = false;
  auto shell = std::static_pointer_cast<GtkShell>(GtkShell::create({window}, page));

  // Samples of the window's middle (it is centred on the screen) over a second and a half, from half a
  // second after it was shown: the page is still loading all the while.
  struct Sampling {
    GtkShell* shell;
    std::vector<Pixel> seen;
    int ticks = 0;
  } sampling{shell.get(), {}, 0};
  Handlers handlers;
  handlers.setup = [&] {
    g_timeout_add(
        100,
        [](gpointer data) -> gboolean {
          auto* sampling = static_cast<Sampling*>(data);
          auto window = sampling->shell->window("main");
          if (!window || !window->state().visible) return G_SOURCE_CONTINUE;
          if (++sampling->ticks > 5) sampling->seen.push_back(screen_pixel(1920 / 2, 1080 / 2));
          if (sampling->seen.size() < 15) return G_SOURCE_CONTINUE;
          sampling->shell->exit(0);
          return G_SOURCE_REMOVE;
        },
        &sampling);
  };
  ASSERT_EQ(shell->run(std::move(handlers)), 0);
  ASSERT_EQ(sampling.seen.size(), 15u);
  for (const Pixel& pixel : sampling.seen) EXPECT_EQ(pixel, (Pixel{0x0b, 0x0a, 0x11}));
}

}  // namespace
}  // namespace vexo::shell::gtk
