/*
 * Checks the SVG that render_qr_svg draws for a URL, from its exact text to what a real decoder
 * reads. parse takes the text apart and reports departures from the expected form, giving a
 * Drawing in which the tests look up single modules. Coordinates include a quiet zone of four
 * modules, so the symbol's own module (0, 0) lies at (4, 4). decode bypasses parse and needs
 * /bin/sh, rsvg-convert and zbarimg on the machine.
 */
#include "account/qr.hpp"

#include <charconv>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "shell/process.hpp"
#include "support/error.hpp"
#include "support/fs.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace vexo::account {
namespace {

struct Drawing {
  // Side of the whole drawing in modules, both quiet margins included: 29 for the 21 modules of
  // version 1.
  int n = 0;
  std::vector<std::pair<int, int>> squares;  // (x, y) in path order
  // The same squares for lookup by position; a square drawn twice shows only in the list above.
  std::set<std::pair<int, int>> dark;
};

const std::string svg_head_before_n = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 ";

// A decimal without leading zeros at `pos`, followed by `end`.
int take_number(const std::string& s, std::size_t& pos, char end) {
  const std::size_t stop = s.find(end, pos);
  // An empty number and "07" are refused, while a lone "0" passes.
  if (stop == std::string::npos || stop == pos || (s[pos] == '0' && stop - pos > 1)) {
    ADD_FAILURE() << "no number at " << pos;
    // The end of the text is still a valid position for compare, which then finds no match there,
    // so parse stops instead of reading on.
    pos = s.size();
    return -1;
  }
  int value = -1;
  // Without a digit at the start, from_chars leaves value at -1.
  std::from_chars(s.data() + pos, s.data() + stop, value);
  pos = stop + 1;
  return value;
}

// Reads the SVG back, failing the test on any byte outside the fixed form.
Drawing parse(const std::string& svg) {
  Drawing d;
  std::size_t pos = svg_head_before_n.size();
  if (svg.compare(0, pos, svg_head_before_n) != 0) {
    ADD_FAILURE() << "head: " << svg.substr(0, 120);
    return d;
  }
  d.n = take_number(svg, pos, ' ');
  const std::string n = std::to_string(d.n);
  // The side read from the viewBox goes into the expected text, so the white background has to
  // have the same width and height.
  const std::string middle =
      n + "\" shape-rendering=\"crispEdges\" role=\"img\" aria-label=\"Sign-in QR code\">" +
      "<rect width=\"" + n + "\" height=\"" + n + "\" fill=\"#ffffff\"/><path d=\"";
  if (svg.compare(pos, middle.size(), middle) != 0) {
    ADD_FAILURE() << "middle: " << svg.substr(pos, 200);
    return d;
  }
  pos += middle.size();
  const std::string tail = "\" fill=\"#12121a\"/></svg>";
  const std::size_t path_end = svg.size() - tail.size();
  EXPECT_EQ(svg.substr(path_end), tail);
  while (pos < path_end) {
    if (svg[pos] != 'M') {
      ADD_FAILURE() << "segment at " << pos << ": " << svg.substr(pos, 20);
      break;
    }
    ++pos;
    const int x = take_number(svg, pos, ' ');
    const int y = take_number(svg, pos, 'h');
    if (svg.compare(pos, 8, "1v1h-1zM") != 0 && svg.compare(pos, 7, "1v1h-1z") != 0) {
      ADD_FAILURE() << "square at " << pos;
      break;
    }
    // Skips "1v1h-1z" and leaves the M of a following square to the check at the top of the loop.
    pos += 7;
    d.squares.emplace_back(x, y);
    d.dark.emplace(x, y);
  }
  return d;
}

// The standard's finder pattern with its light separator, top-left module at (x, y) in the
// drawing (quiet zone included); the separator is clipped to the symbol.
void expect_finder(const Drawing& d, int x0, int y0) {
  const int w = d.n - 8;
  // From -1 to 7 takes in the 7 by 7 pattern and the separator around it.
  for (int dy = -1; dy <= 7; ++dy) {
    for (int dx = -1; dx <= 7; ++dx) {
      const int x = x0 + dx, y = y0 + dy;
      if (x < 4 || y < 4 || x >= 4 + w || y >= 4 + w) continue;
      // Distance from the centre (3, 3) in square rings: 0 and 1 are the dark core, 2 the light
      // ring, 3 the dark frame and 4 the light separator.
      const int ring = std::max(std::abs(dx - 3), std::abs(dy - 3));
      const bool dark = ring != 2 && ring != 4;
      EXPECT_EQ(d.dark.count({x, y}) == 1, dark)
          << "finder at " << x0 << "," << y0 << " module " << x << "," << y;
    }
  }
}

TEST(QrSvgTest, DrawsAVersionOneSymbolExactly) {
  const std::string svg = render_qr_svg("HTTPS://VX.GG/K7Q2");
  EXPECT_EQ(svg.find('\n'), std::string::npos);
  const std::string start =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 29 29\" shape-rendering=\"crispEdges\" "
      "role=\"img\" aria-label=\"Sign-in QR code\"><rect width=\"29\" height=\"29\" fill=\"#ffffff\"/>"
      "<path d=\"M4 4h1v1h-1zM5 4h1v1h-1zM6 4h1v1h-1zM7 4h1v1h-1zM8 4h1v1h-1zM9 4h1v1h-1zM10 4h1v1h-1zM";
  EXPECT_EQ(svg.substr(0, start.size()), start);
  // The expected start covers the finder's seven dark modules, x = 4 to 10, and ends in the M of
  // the next square; that square must not be at x = 11.
  EXPECT_NE(svg.substr(start.size(), 5), "11 4h") << "the separator after the finder pattern is light";

  const Drawing d = parse(svg);
  ASSERT_EQ(d.n, 29);
  expect_finder(d, 4, 4);
  expect_finder(d, 4 + 21 - 7, 4);
  expect_finder(d, 4, 4 + 21 - 7);
  // In a 21-module symbol the finders and separators take up 0 to 7 and 13 to 20, which leaves 8
  // to 12 for the timing patterns in row 6 and column 6. Even positions are dark.
  for (int i = 8; i <= 12; ++i) {
    EXPECT_EQ(d.dark.count({4 + i, 4 + 6}) == 1, i % 2 == 0) << "timing pattern, column " << i;
    EXPECT_EQ(d.dark.count({4 + 6, 4 + i}) == 1, i % 2 == 0) << "timing pattern, row " << i;
  }
  // The standard puts it at column 8, row 4 * version + 9, which is 13 for version 1.
  EXPECT_EQ(d.dark.count({4 + 8, 4 + 13}), 1u) << "the dark module";
}

TEST(QrSvgTest, SquaresStayInsideTheQuietZoneInReadingOrder) {
  for (const std::string& url : std::vector<std::string>{
           "HTTPS://VX.GG/K7Q2", "https://vexo.gg/activate?user_code=WDJB-MJHT&from=launcher",
           std::string("https://vexo.gg/d/").append(600, 'q')}) {
    SCOPED_TRACE(url);
    const Drawing d = parse(render_qr_svg(url));
    ASSERT_GE(d.n, 29);
    EXPECT_EQ((d.n - 8 - 17) % 4, 0) << "n = 17 + 4 * version + 8";
    ASSERT_FALSE(d.squares.empty());
    for (std::size_t i = 0; i < d.squares.size(); ++i) {
      const auto [x, y] = d.squares[i];
      // 4 to n - 5 is the symbol without its margins: 4 to 24 when n is 29.
      EXPECT_TRUE(x >= 4 && x <= d.n - 5 && y >= 4 && y <= d.n - 5) << x << "," << y;
      if (i > 0) {
        const auto [px, py] = d.squares[i - 1];
        // Strictly increasing order also rules out a square drawn twice.
        EXPECT_TRUE(y > py || (y == py && x > px)) << "after " << px << "," << py << ": " << x << "," << y;
      }
    }
  }
}

TEST(QrSvgTest, SameUrlSameText) {
  const std::string url = "https://vexo.gg/activate?user_code=WDJB-MJHT";
  const std::string first = render_qr_svg(url);
  EXPECT_EQ(render_qr_svg(url), first);
  EXPECT_NE(render_qr_svg(url + "X"), first);
}

TEST(QrSvgTest, RefusesAUrlTooLongForVersion40) {
  const std::string head = "https://vexo.gg/activate?c=";
  // 2331 bytes is the capacity of version 40 in byte mode at error correction level M; the
  // lower-case filling allows no denser mode.
  const std::string fits = head + std::string(2331 - head.size(), 'q');
  EXPECT_EQ(parse(render_qr_svg(fits)).n, 17 + 4 * 40 + 8);

  try {
    render_qr_svg(fits + "q");
    FAIL() << "a 2,332-byte URL was drawn";
  } catch (const Error& e) {
    // The first entry says what was being done and the second gives the cause, whose wording is
    // left open as long as there is one.
    ASSERT_EQ(e.chain().size(), 2u);
    EXPECT_EQ(e.message(), "encode the sign-in URL as a QR code");
    EXPECT_FALSE(e.chain()[1].empty());
    EXPECT_EQ(e.text(), "encode the sign-in URL as a QR code: " + e.chain()[1]);
  }
}

// Rasterises the SVG and reads it with a real decoder.
std::string decode(const std::string& svg) {
  const testkit::TempDir dir;
  fs::write_private_file(dir / "code.svg", svg);
  // The "sh" after the script becomes $0 and the temporary folder $1, so the path arrives as an
  // argument and is not parsed as shell text. With && the exit status covers both commands.
  auto process =
      shell::Process::spawn({.program = "/bin/sh",
                             .args = {"-c",
                                      "rsvg-convert -z 6 -b white -o \"$1/code.png\" \"$1/code.svg\" && "
                                      "zbarimg -q --raw --nodbus \"$1/code.png\" > \"$1/text\"",
                                      "sh", dir.path().string()}});
  const auto status = process.wait();
  EXPECT_TRUE(status.success()) << status.text();
  // A missing file gives an empty string, so the caller's comparison fails and shows the URL.
  auto text = fs::read_file_if_exists(dir / "text").value_or("");
  // Removes the one line feed that zbarimg prints after the decoded text.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

TEST(QrSvgTest, DecodesBackToTheUrl) {
  // The longer URLs put runs of digits or capitals beside lower-case text, where a split into
  // several segments can pay off; the decoder has to join them again without loss.
  for (const std::string& url : std::vector<std::string>{
           "HTTPS://VX.GG/K7Q2",
           "https://vexo.gg/activate?user_code=WDJB-MJHT&session=01234567890123456789012345",
           std::string("https://vexo.gg/d/").append(300, 'z').append("/ABCDEFGHIJKLMNOP0123456789")}) {
    SCOPED_TRACE(url);
    EXPECT_EQ(decode(render_qr_svg(url)), url);
  }
}

}  // namespace
}  // namespace vexo::account
