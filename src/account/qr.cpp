#include "account/qr.hpp"

#include <fmt/format.h>

#include <array>
#include <iterator>
#include <qrcodegen.hpp>
#include <utility>

#include "account/qr_segments.hpp"
#include "support/error.hpp"

namespace vexo::account {
namespace {

using qrcodegen::QrCode;

constexpr int quiet_zone = 4;

// Versions within one class share their character-count widths, so each class needs one
// segmentation; the first class that fits holds the smallest version.
constexpr std::array<std::pair<int, int>, 3> version_classes{{{1, 9}, {10, 26}, {27, 40}}};

QrCode encode(std::string_view url) {
  for (std::size_t i = 0;; ++i) {
    const auto [first, last] = version_classes[i];
    try {
      return QrCode::encodeSegments(shortest_segments(url, first), QrCode::Ecc::MEDIUM, first, last, -1,
                                    false);
    } catch (const qrcodegen::data_too_long& e) {
      if (i + 1 == version_classes.size())
        throw Error(e.what()).context("encode the sign-in URL as a QR code");
    }
  }
}

}  // namespace

std::string render_qr_svg(std::string_view url) {
  const QrCode code = encode(url);
  const int w = code.getSize();
  const int n = w + 2 * quiet_zone;

  std::string path;
  path.reserve(static_cast<std::size_t>(w) * static_cast<std::size_t>(w) * 12);
  auto out = std::back_inserter(path);
  for (int y = 0; y < w; ++y) {
    for (int x = 0; x < w; ++x) {
      if (code.getModule(x, y)) fmt::format_to(out, "M{} {}h1v1h-1z", x + quiet_zone, y + quiet_zone);
    }
  }
  return fmt::format(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 {0} {0}\" shape-rendering=\"crispEdges\" "
      "role=\"img\" aria-label=\"Sign-in QR code\"><rect width=\"{0}\" height=\"{0}\" fill=\"#ffffff\"/>"
      "<path d=\"{1}\" fill=\"#12121a\"/></svg>",
      n, path);
}

}  // namespace vexo::account
