/*
 * Checks the values the launcher hands to its window at start-up: the content security policy, the
 * window icon and the main window's settings. page_image_sources first turns an optional
 * configured source and two host names into a source list, and content_security_policy then sets
 * that list into the fixed policy text. The last test builds the whole context and compares its
 * policy with one put together from the same two functions.
 */
#include "app/app_context.hpp"

#include <gtest/gtest.h>

namespace vexo::app {
namespace {

TEST(AppContextTest, ThePolicyHasItsEightDirectivesWithTheTwoImageHostsOverHttps) {
  EXPECT_EQ(content_security_policy(page_image_sources("", "cdn.example", "avatars.example")),
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
            "img-src 'self' data: blob: https://cdn.example https://avatars.example; font-src 'self' data:; "
            "connect-src 'self' ipc: http://ipc.localhost; frame-src 'none'; object-src 'none'");
  // A development build's loopback content server keeps the same policy text around it.
  EXPECT_EQ(content_security_policy(page_image_sources("", "127.0.0.1:8443", "127.0.0.1:8443"))
                .find("img-src 'self' data: blob: "
                      "https://127.0.0.1:8443 "
                      "https://127.0.0.1:8443;"),
            std::string("default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; ").size());
}

TEST(AppContextTest, AConfiguredImageSourceReplacesTheTwoHttpsHosts) {
  // A development run's loopback service: any port, since it takes a free one when it starts.
  EXPECT_EQ(page_image_sources("http://127.0.0.1:*", "content.vexo.example", "avatars.vexo.example"),
            "http://127.0.0.1:*");
  EXPECT_EQ(content_security_policy(page_image_sources("http://127.0.0.1:*", "a.example", "b.example")),
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
            "img-src 'self' data: blob: http://127.0.0.1:*; font-src 'self' data:; "
            "connect-src 'self' ipc: http://ipc.localhost; frame-src 'none'; object-src 'none'");
}

TEST(AppContextTest, TheContextCarriesTheBuildsPolicyAndThe32PixelWindowIcon) {
  AppContext context = build_app_context();
  EXPECT_EQ(context.content_security_policy,
            content_security_policy(page_image_sources("", "content.vexo.example", "avatars.vexo.example")));
  ASSERT_TRUE(context.default_window_icon);
  EXPECT_EQ(context.default_window_icon->width, 32u);
  EXPECT_EQ(context.default_window_icon->height, 32u);
  // 32 * 32 pixels with four bytes each make 4096. Alpha is the last byte of a pixel, so index 3
  // belongs to the top left corner.
  ASSERT_EQ(context.default_window_icon->rgba.size(), 4096u);
  // Transparent corners, an opaque middle: the rounded square.
  EXPECT_EQ(context.default_window_icon->rgba[3], '\0');
  // Row 16, column 16 is pixel 528, and its alpha byte is at 528 * 4 + 3 = 2115. The cast is
  // needed because a signed char would hold 255 as -1.
  EXPECT_EQ(static_cast<unsigned char>(context.default_window_icon->rgba[(16 * 32 + 16) * 4 + 3]), 255);
  ASSERT_EQ(context.windows.size(), 1u);
  EXPECT_EQ(context.windows[0].label, "main");
  EXPECT_EQ(context.windows[0].width, 1180u);
  EXPECT_EQ(context.windows[0].height, 740u);
  EXPECT_EQ(context.windows[0].min_width, 940u);
  EXPECT_EQ(context.windows[0].min_height, 620u);
  EXPECT_FALSE(context.windows[0].decorations);
}

}  // namespace
}  // namespace vexo::app
