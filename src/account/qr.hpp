// The sign-in QR code, drawn as SVG text for the page to show as an image.
#pragma once

#include <string>
#include <string_view>

namespace vexo::account {

// The URL's bytes as a QR code (level M, the smallest version that holds them, shortest
// segmentation, the best mask) drawn with a 4-module quiet zone as one line of SVG.
// Fails with "encode the sign-in URL as a QR code" over the encoder's error when the URL does not
// fit a version-40 symbol.
std::string render_qr_svg(std::string_view url);

}  // namespace vexo::account
