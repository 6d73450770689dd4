/*
 * Composes one SVG string per picture by layering shapes, where later ones cover earlier ones.
 * title_art picks the canvas size and palette, lays down the sky, adds the title's scene and, on a
 * cover, the name. Scenes are designed for a canvas 800 high and scale their lengths by h / 800,
 * so one drawing serves both the cover and the background. Random details use fixed seeds, so a
 * picture does not change from one request to the next.
 */
#include "tools/devservice/title_art.hpp"

#include <fmt/format.h>

#include <random>
#include <string>

namespace vexo::devservice {

namespace {

struct Palette {
  const char* sky_top;
  const char* sky_bottom;
  const char* glow;
  const char* land;
  const char* light;
};

// An id that matches neither test gets the last palette, and scene falls back to emberkeep in the
// same way, so colours and drawing stay paired.
Palette palette_of(std::string_view id) {
  if (id == "starfall") return {"#070a24", "#3b2a78", "#7a5cff", "#0d0b22", "#fff6d8"};
  if (id == "tidebound") return {"#0b3b4a", "#f2a477", "#ffd29a", "#063241", "#fff1d6"};
  return {"#150806", "#5a1a0c", "#ff7a2a", "#1a0d0a", "#ffd07a"};
}

// Where the scene's subject stands: the middle of an icon or a cover, the right of a background,
// whose left the page darkens for the text over it.
double subject_x(ArtKind kind, int width) { return kind == ArtKind::background ? width * 0.68 : width * 0.5; }

// The glow's centre is given as fractions of the rectangle it fills, hence the divisions: on a
// background, cx is 1920 * 0.68 = 1305.6 and becomes 0.680. The gradients must keep the ids "sky"
// and "glow", which the two rectangles refer to.
std::string sky(const Palette& p, int w, int h, double cx, double cy) {
  return fmt::format(
      R"svg(<defs><linearGradient id="sky" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="{0}"/>)svg"
      R"svg(<stop offset="1" stop-color="{1}"/></linearGradient>)svg"
      R"svg(<radialGradient id="glow" cx="{3:.3f}" cy="{4:.3f}" r="0.55"><stop offset="0" stop-color="{2}" stop-opacity="0.55"/>)svg"
      R"svg(<stop offset="1" stop-color="{2}" stop-opacity="0"/></radialGradient></defs>)svg"
      R"svg(<rect width="{5}" height="{6}" fill="url(#sky)"/><rect width="{5}" height="{6}" fill="url(#glow)"/>)svg",
      p.sky_top, p.sky_bottom, p.glow, cx / w, cy / h, w, h);
}

// top_share limits the stars to the upper part of the canvas: 0.45 keeps them in the top 45
// percent, and 1.0 uses the full height.
std::string stars(std::string_view id, int w, int h, int count, double top_share) {
  std::uint32_t seed = 0;
  // The seed depends only on the id, so a title keeps its own star pattern. Unsigned arithmetic
  // wraps harmlessly on long ids.
  for (const char c : id) seed = seed * 31 + static_cast<unsigned char>(c);
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::string out;
  // The largest radius grows with the width: about 1.8 on a canvas 600 wide and about 4.9 on one
  // 1920 wide.
  for (int i = 0; i < count; ++i) {
    out += fmt::format(R"svg(<circle cx="{:.1f}" cy="{:.1f}" r="{:.2f}" fill="#fff" opacity="{:.2f}"/>)svg",
                       unit(random) * w, unit(random) * h * top_share, 0.4 + unit(random) * 1.4 * w / 600.0,
                       0.3 + unit(random) * 0.7);
  }
  return out;
}

std::string starfall(const Palette& p, int w, int h, double cx) {
  // The star count follows the width: 100 on a cover, 320 on a background.
  std::string out = stars("starfall", w, h, w / 6, 1.0);
  // The scale is 1 on a cover and 1.35 on a background 1080 high.
  const double s = h / 800.0;
  // Five falling streaks, 130 apart at scale 1. The remainder staggers their starting heights as
  // 90, 200, 310, 90, 200, so they do not line up.
  for (int i = 0; i < 5; ++i) {
    const double x = cx - 260 * s + i * 130 * s;
    const double y = 90 * s + (i % 3) * 110 * s;
    out += fmt::format(
        R"svg(<line x1="{:.1f}" y1="{:.1f}" x2="{:.1f}" y2="{:.1f}" stroke="{}" stroke-width="{:.1f}" stroke-linecap="round" opacity="0.8"/>)svg",
        x, y, x + 120 * s, y + 70 * s, p.light, 3 * s);
  }
  // The small ship, nose up, with its trail.
  const double y = h * 0.62;
  // The lower-case path commands are relative. On a cover y is 496, so the nose is at 436, the two
  // rear corners are at 526, 34 either side of cx, and the trail runs from 536 to 656.
  out += fmt::format(
      R"svg(<path d="M{0:.1f} {1:.1f} l{2:.1f} {3:.1f} l{4:.1f} {5:.1f} z" fill="{6}"/>)svg"
      R"svg(<path d="M{0:.1f} {7:.1f} l0 {8:.1f}" stroke="{9}" stroke-width="{10:.1f}" stroke-linecap="round" opacity="0.7"/>)svg",
      cx, y - 60 * s, 34 * s, 90 * s, -68 * s, 0.0, p.light, y + 40 * s, 120 * s, p.glow, 10 * s);
  return out;
}

std::string tidebound(const Palette& p, int w, int h, double cx) {
  const double s = h / 800.0;
  // The waterline, at 480 on a cover; the sun, lighthouse, waves and boat are all placed from it.
  const double sea = h * 0.6;
  std::string out = fmt::format(R"svg(<circle cx="{:.1f}" cy="{:.1f}" r="{:.1f}" fill="{}"/>)svg", cx,
                                sea - 30 * s, 110 * s, p.glow);
  // The lighthouse on its rock.
  const double lx = cx - 190 * s;
  // At scale 1 the tower widens from 32 at the top to 52 at the waterline. The lamp room is 30
  // high and starts 250 above the water, so it rests exactly on the tower's top at 220.
  out += fmt::format(
      R"svg(<path d="M{0:.1f} {1:.1f} l{2:.1f} 0 l{3:.1f} {4:.1f} l{5:.1f} 0 z" fill="#f4efe6"/>)svg"
      R"svg(<rect x="{6:.1f}" y="{7:.1f}" width="{8:.1f}" height="{9:.1f}" fill="{10}"/>)svg",
      lx - 16 * s, sea - 220 * s, 32 * s, 10 * s, 220 * s, -52 * s, lx - 18 * s, sea - 250 * s, 36 * s,
      30 * s, p.light);
  // Four overlapping bands, each 60 lower at scale 1 and more opaque, from 0.55 to 1.00, so the
  // water darkens towards the viewer. They come after the sun so that they cover its lower part.
  for (int band = 0; band < 4; ++band) {
    const double y = sea + band * 60 * s;
    std::string d = fmt::format("M0 {:.1f}", y);
    for (double x = 0; x < w; x += 120 * s)
      d += fmt::format(" q{:.1f} {:.1f} {:.1f} 0", 60 * s, -22 * s, 120 * s);
    // The wave curves may run past the right edge, where the picture clips them; this closes the
    // band down to the bottom corners.
    d += fmt::format(" L{} {} L0 {} z", w, h, h);
    out += fmt::format(R"svg(<path d="{}" fill="{}" opacity="{:.2f}"/>)svg", d, p.land, 0.55 + band * 0.15);
  }
  // A boat waiting for the tide.
  out += fmt::format(
      R"svg(<path d="M{0:.1f} {1:.1f} l{2:.1f} 0 l{3:.1f} {4:.1f} l{5:.1f} 0 z" fill="#2a1a12"/>)svg"
      R"svg(<path d="M{6:.1f} {7:.1f} l0 {8:.1f} l{9:.1f} {10:.1f} z" fill="{11}"/>)svg",
      cx + 80 * s, sea + 20 * s, 120 * s, -20 * s, 26 * s, -80 * s, cx + 140 * s, sea + 14 * s, -110 * s,
      60 * s, 100 * s, p.light);
  return out;
}

std::string emberkeep(const Palette& p, int w, int h, double cx) {
  const double s = h / 800.0;
  // The ground line, at 576 on a cover; the keep stands on it and the embers rise from it.
  const double ground = h * 0.72;
  std::string out = stars("emberkeep", w, h, w / 14, 0.45);
  out += fmt::format(
      R"svg(<path d="M0 {0:.1f} L{1:.1f} {2:.1f} L{3:.1f} {4:.1f} L{5:.1f} {6:.1f} L{7} {8:.1f} L{7} {9} L0 {9} z" fill="#2a120c"/>)svg",
      ground - 80 * s, w * 0.25, ground - 260 * s, w * 0.5, ground - 120 * s, w * 0.78, ground - 300 * s, w,
      ground - 60 * s, h);
  // The keep: two towers and the hall between them, its windows lit.
  const double kx = cx - 110 * s;
  // At scale 1 the keep is 220 wide, so starting 110 left of cx centres it.
  out += fmt::format(R"svg(<rect x="{:.1f}" y="{:.1f}" width="{:.1f}" height="{:.1f}" fill="{}"/>)svg", kx,
                     ground - 210 * s, 60 * s, 210 * s, p.land);
  out += fmt::format(R"svg(<rect x="{:.1f}" y="{:.1f}" width="{:.1f}" height="{:.1f}" fill="{}"/>)svg",
                     kx + 160 * s, ground - 250 * s, 60 * s, 250 * s, p.land);
  // The hall spans 50 to 170 from kx while the towers cover 0 to 60 and 160 to 220, so it overlaps
  // each by 10 and leaves no gap.
  out += fmt::format(R"svg(<rect x="{:.1f}" y="{:.1f}" width="{:.1f}" height="{:.1f}" fill="{}"/>)svg",
                     kx + 50 * s, ground - 130 * s, 120 * s, 130 * s, p.land);
  for (const double wx : {kx + 22 * s, kx + 182 * s, kx + 100 * s})
    out += fmt::format(
        R"svg(<rect x="{:.1f}" y="{:.1f}" width="{:.1f}" height="{:.1f}" rx="{:.1f}" fill="{}"/>)svg", wx,
        ground - 170 * s, 16 * s, 26 * s, 8 * s, p.light);
  out += fmt::format(R"svg(<rect x="0" y="{:.1f}" width="{}" height="{:.1f}" fill="{}"/>)svg", ground, w,
                     h - ground, p.land);
  // The fire in front of the gate and its embers.
  out += fmt::format(
      R"svg(<path d="M{0:.1f} {1:.1f} c{2:.1f} {3:.1f} {4:.1f} {5:.1f} 0 {6:.1f} c{7:.1f} {8:.1f} {9:.1f} {10:.1f} 0 {11:.1f} z" fill="{12}"/>)svg",
      cx, ground + 40 * s, -70 * s, -40 * s, -20 * s, -110 * s, -150 * s, 50 * s, 30 * s, 30 * s, 110 * s,
      150 * s, p.glow);
  // A constant seed keeps the embers in the same places each time the same size is drawn.
  std::mt19937 random(7);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int i = 0; i < 24; ++i)
    out += fmt::format(R"svg(<circle cx="{:.1f}" cy="{:.1f}" r="{:.1f}" fill="{}" opacity="{:.2f}"/>)svg",
                       cx + (unit(random) - 0.5) * 300 * s, ground - unit(random) * 360 * s,
                       (1 + unit(random) * 2) * s, p.light, 0.4 + unit(random) * 0.6);
  return out;
}

std::string scene(std::string_view id, const Palette& p, int w, int h, double cx) {
  if (id == "starfall") return starfall(p, w, h, cx);
  if (id == "tidebound") return tidebound(p, w, h, cx);
  return emberkeep(p, w, h, cx);
}

// Escapes what matters in element content, the only place the result is used. Quotes pass through
// unchanged, so it does not suit attribute values. Working character by character avoids escaping
// its own ampersands again.
std::string escape_text(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else
      out += c;
  }
  return out;
}

}  // namespace

std::string title_art(std::string_view id, std::string_view name, ArtKind kind) {
  const auto [w, h] = kind == ArtKind::icon    ? std::pair{128, 128}
                      : kind == ArtKind::cover ? std::pair{600, 800}
                                               : std::pair{1920, 1080};
  const Palette p = palette_of(id);
  // An icon uses this centre, 64, for its sky only. Its scene is drawn around x = 300 on a 600 by
  // 800 canvas, and the transform brings that to 300 * 0.267 - 16 = 64.1, so glow and subject
  // still meet.
  const double cx = subject_x(kind, w);
  std::string body = sky(p, w, h, cx, h * 0.55);
  // The icon draws the scene of a cover, shrunk, so its subject fills the little square.
  if (kind == ArtKind::icon)
    body += fmt::format(R"svg(<g transform="translate(-16 -24) scale(0.267 0.2)">{}</g>)svg",
                        scene(id, p, 600, 800, 300));
  else
    body += scene(id, p, w, h, cx);
  if (kind == ArtKind::cover)
    body += fmt::format(
        R"svg(<rect y="600" width="600" height="200" fill="#000" opacity="0.35"/>)svg"
        R"svg(<text x="300" y="712" font-family="sans-serif" font-size="64" font-weight="700" fill="#fff" text-anchor="middle">{}</text>)svg",
        escape_text(name));
  return fmt::format(
      R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="{0}" height="{1}" viewBox="0 0 {0} {1}">{2}</svg>)svg",
      w, h, body);
}

}  // namespace vexo::devservice
