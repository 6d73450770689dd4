/*
 * Checks the splits made by shortest_segments against worked bit counts, an independent exhaustive
 * search and the size of the finished symbol. modes_of turns a split into letters, while
 * brute_force_bits prices each allowed mode assignment with segment_bits and returns the minimum
 * that the split has to reach. Versions 1, 10 and 27 stand for the three version ranges between
 * which the QR standard changes its character count widths.
 */
#include "account/qr_segments.hpp"

#include <gtest/gtest.h>
#include <algorithm>
#include <qrcodegen.hpp>
#include <random>
#include <string>
#include <vector>

namespace vexo::account {
namespace {

using qrcodegen::QrCode;
using qrcodegen::QrSegment;

// The order matters: brute_force_bits casts the digits 0 to 2 to this type.
enum class Mode { Numeric, Alnum, Byte };

// The alphanumeric set has upper-case letters only, so a lower-case letter forces byte mode.
bool allows(Mode mode, char c) {
  const std::string alnum = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:";
  switch (mode) {
    case Mode::Numeric:
      return c >= '0' && c <= '9';
    case Mode::Alnum:
      return alnum.find(c) != std::string::npos;
    case Mode::Byte:
      return true;
  }
  return false;
}

// The standard's bit count for one segment of `k` characters.
int segment_bits(Mode mode, int k, int version) {
  switch (mode) {
    case Mode::Numeric:
      // Three digits take 10 bits, one left over 4 and two left over 7: "12345" in version 1 is 4
      // + 10 + 10 + 7 = 31.
      return 4 + QrSegment::Mode::NUMERIC.numCharCountBits(version) + 10 * (k / 3) +
             (k % 3 == 0   ? 0
              : k % 3 == 1 ? 4
                           : 7);
    case Mode::Alnum:
      // Pairs take 11 bits and a single character 6: "ABC123" in version 1 is 4 + 9 + 33 = 46.
      return 4 + QrSegment::Mode::ALPHANUMERIC.numCharCountBits(version) + 11 * (k / 2) + 6 * (k % 2);
    case Mode::Byte:
      break;
  }
  return 4 + QrSegment::Mode::BYTE.numCharCountBits(version) + 8 * k;
}

// Tries every assignment of a mode to each character; runs of one mode form a segment.
int brute_force_bits(const std::string& data, int version) {
  const int n = static_cast<int>(data.size());
  int count = 1;
  // 3^n assignments: 6561 for eight characters, the longest data the random test makes. An int is
  // too small from 20 characters on.
  for (int i = 0; i < n; ++i) count *= 3;
  int best = -1;
  std::vector<Mode> modes(n);
  for (int code = 0; code < count; ++code) {
    bool ok = true;
    // Reads code as a base-3 number, lowest digit first: 5 gives 2, 1, 0, so Byte, Alnum, Numeric.
    for (int i = 0, c = code; i < n; ++i, c /= 3) {
      modes[i] = static_cast<Mode>(c % 3);
      ok = ok && allows(modes[i], data[i]);
    }
    if (!ok) continue;
    int bits = 0;
    for (int start = 0, i = 1; i <= n; ++i) {
      // The step with i == n closes the last run; testing it first keeps modes[n] from being read.
      if (i == n || modes[i] != modes[start]) {
        bits += segment_bits(modes[start], i - start, version);
        start = i;
      }
    }
    // -1 stands for no result yet. It is never returned, as the all-byte assignment is always
    // allowed.
    if (best < 0 || bits < best) best = bits;
  }
  return best;
}

std::string modes_of(const std::vector<QrSegment>& segments) {
  std::string out;
  for (const auto& s : segments) {
    const auto& m = s.getMode();
    out += m.getModeBits() == QrSegment::Mode::NUMERIC.getModeBits()        ? 'N'
           : m.getModeBits() == QrSegment::Mode::ALPHANUMERIC.getModeBits() ? 'A'
                                                                            : 'B';
  }
  return out;
}

TEST(QrSegmentsTest, PicksTheShortestSplitForTheVersionsCountWidths) {
  struct Case {
    std::string data;
    int version;
    std::string modes;
    int bits;
  };
  // "a1234567b" in version 1 splits into 20 + 38 + 20 = 78 bits against 84 as one byte segment; in
  // version 10 the split would take 28 + 40 + 28 = 96 against 92.
  const std::vector<Case> cases = {
      {"12345", 1, "N", 31},
      {"ABC123", 1, "A", 46},       // a switch to numeric costs more than it saves
      {"a123b", 1, "B", 52},        // three digits do not pay for two extra headers
      {"a1234567b", 1, "BNB", 78},  // seven do
      {"a1234567b", 10, "B", 92},   // but not with the wider counts of versions 10-26
      {"https://x.gg/AB", 1, "B", 132},
      {"HTTPS://X.GG/a", 1, "AB", 105},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data + " v" + std::to_string(c.version));
    const auto segments = shortest_segments(c.data, c.version);
    EXPECT_EQ(modes_of(segments), c.modes);
    EXPECT_EQ(QrSegment::getTotalBits(segments, c.version), c.bits);
  }
}

TEST(QrSegmentsTest, MatchesAnExhaustiveSearchAndKeepsEveryCharacter) {
  std::mt19937 random(20240815);
  // Digits, characters that need at least alphanumeric mode, and the byte-only a and b, so that
  // runs of different kinds meet.
  const std::string alphabet = "0123456789AZ:/. a%b";
  for (int round = 0; round < 200; ++round) {
    std::string data(1 + random() % 8, ' ');
    for (char& c : data) c = alphabet[random() % alphabet.size()];
    for (int version : {1, 10, 27}) {
      SCOPED_TRACE("\"" + data + "\" v" + std::to_string(version));
      const auto segments = shortest_segments(data, version);
      EXPECT_EQ(QrSegment::getTotalBits(segments, version), brute_force_bits(data, version));
      // Equal cost alone could hide lost characters, so the segment lengths have to add up as
      // well.
      int chars = 0;
      for (const auto& s : segments) chars += s.getNumChars();
      EXPECT_EQ(chars, static_cast<int>(data.size()));
    }
  }
}

TEST(QrSegmentsTest, NonAsciiBytesGoInByteMode) {
  const std::string data = "https://vexo.gg/\xc3\xa9t\xc3\xa9/0123456789012";
  const auto segments = shortest_segments(data, 1);
  EXPECT_EQ(modes_of(segments), "BN");
  // Byte mode counts bytes, two for each accented letter here; only the 13 digits at the end are
  // left to the numeric segment.
  EXPECT_EQ(segments.front().getNumChars(), static_cast<int>(data.size()) - 13);
}

TEST(QrSegmentsTest, DigitRunsGiveASmallerSymbolThanByteMode) {
  const std::string url =
      "https://vexo.gg/d/" + std::string("012345678901234567890123456789") + "012345678901234567890123456789";
  // Splitting for version 1 also suits the version 4 that results, as versions 1 to 9 share their
  // count widths. The 18 bytes and 60 digits take 156 + 214 = 370 bits, against 636 for 78 bytes.
  // The final false keeps the encoder from raising the error correction level.
  const auto mixed = QrCode::encodeSegments(shortest_segments(url, 1), QrCode::Ecc::MEDIUM, 1, 40, -1, false);
  const auto bytes = QrCode::encodeSegments({QrSegment::makeBytes({url.begin(), url.end()})},
                                            QrCode::Ecc::MEDIUM, 1, 40, -1, false);
  EXPECT_EQ(mixed.getVersion(), 4);
  EXPECT_EQ(bytes.getVersion(), 5);
}

}  // namespace
}  // namespace vexo::account
