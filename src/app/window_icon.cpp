#include "app/window_icon.hpp"

#include <algorithm>
#include <cmath>

namespace vexo::app {

namespace {

constexpr unsigned size = 32;

// Coverage of a point by the rounded square that fills the icon, with a one-pixel soft edge.
double square_coverage(double x, double y) {
  constexpr double half = size / 2.0, radius = 7.0;
  const double dx = std::max(std::abs(x - half) - (half - radius), 0.0);
  const double dy = std::max(std::abs(y - half) - (half - radius), 0.0);
  return std::clamp(radius + 0.5 - std::hypot(dx, dy), 0.0, 1.0);
}

// Distance from a point to the segment a-b.
double segment_distance(double px, double py, double ax, double ay, double bx, double by) {
  const double vx = bx - ax, vy = by - ay;
  const double t = std::clamp(((px - ax) * vx + (py - ay) * vy) / (vx * vx + vy * vy), 0.0, 1.0);
  return std::hypot(px - (ax + t * vx), py - (ay + t * vy));
}

// The "V" mark: two strokes meeting at the bottom.
double mark_coverage(double x, double y) {
  const double d =
      std::min(segment_distance(x, y, 9.0, 9.5, 16.0, 23.0), segment_distance(x, y, 23.0, 9.5, 16.0, 23.0));
  return std::clamp(2.6 - d, 0.0, 1.0);
}

}  // namespace

shell::Icon default_window_icon() {
  shell::Icon icon{size, size, std::string(size * size * 4, '\0')};
  // The theme's accent on its raised background.
  constexpr double bg[3] = {0x1b, 0x1f, 0x2a}, accent[3] = {0x5b, 0x8c, 0xff};
  for (unsigned row = 0; row < size; ++row) {
    for (unsigned col = 0; col < size; ++col) {
      const double x = col + 0.5, y = row + 0.5;
      const double mark = mark_coverage(x, y);
      auto* px = reinterpret_cast<unsigned char*>(&icon.rgba[(row * size + col) * 4]);
      for (int c = 0; c < 3; ++c)
        px[c] = static_cast<unsigned char>(std::lround(bg[c] + (accent[c] - bg[c]) * mark));
      px[3] = static_cast<unsigned char>(std::lround(255 * square_coverage(x, y)));
    }
  }
  return icon;
}

}  // namespace vexo::app
