#include "account/qr_segments.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <string>

namespace vexo::account {
namespace {

using qrcodegen::QrSegment;

// A segment being filled, with the number of characters it holds so far taken modulo its
// packing group (3 digits or 2 alphanumeric characters), since that decides the next cost.
enum State : int { Numeric1, Numeric2, Numeric0, Alnum1, Alnum0, Byte, state_count };

enum class Mode { Numeric, Alnum, Byte };

constexpr Mode mode_of(int state) {
  return state <= Numeric0 ? Mode::Numeric : state <= Alnum0 ? Mode::Alnum : Mode::Byte;
}

constexpr std::string_view alnum_charset = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:";

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_alnum(unsigned char c) { return alnum_charset.find(static_cast<char>(c)) != std::string_view::npos; }

constexpr int mode_indicator_bits = 4;
constexpr std::uint32_t unreachable = std::numeric_limits<std::uint32_t>::max();

struct Step {
  std::uint32_t cost = unreachable;
  int prev = -1;  // the state of the character before, -1 at the start
};

void relax(Step& into, std::uint32_t cost, int prev) {
  if (cost < into.cost) into = {cost, prev};
}

QrSegment make_segment(Mode mode, std::string_view text) {
  switch (mode) {
    case Mode::Numeric:
      return QrSegment::makeNumeric(std::string(text).c_str());
    case Mode::Alnum:
      return QrSegment::makeAlphanumeric(std::string(text).c_str());
    case Mode::Byte:
      break;
  }
  return QrSegment::makeBytes(std::vector<std::uint8_t>(text.begin(), text.end()));
}

}  // namespace

std::vector<qrcodegen::QrSegment> shortest_segments(std::string_view data, int version) {
  if (data.empty()) return {};
  const std::uint32_t numeric_header =
      mode_indicator_bits + QrSegment::Mode::NUMERIC.numCharCountBits(version);
  const std::uint32_t alnum_header =
      mode_indicator_bits + QrSegment::Mode::ALPHANUMERIC.numCharCountBits(version);
  const std::uint32_t byte_header = mode_indicator_bits + QrSegment::Mode::BYTE.numCharCountBits(version);

  // steps[i][s]: the cheapest stream for data[0..i] that ends with character i in state s, in
  // whole bits (a partly filled group is counted at its final width). A new segment is only ever
  // started in another mode: splitting a run of one mode adds a header and saves nothing.
  std::vector<std::array<Step, state_count>> steps(data.size());
  for (std::size_t i = 0; i < data.size(); ++i) {
    const auto c = static_cast<unsigned char>(data[i]);
    auto& next = steps[i];
    const auto each_before = [&](auto&& f) {
      if (i == 0) {
        f(0u, -1);
        return;
      }
      for (int s = 0; s < state_count; ++s) {
        if (steps[i - 1][s].cost != unreachable) f(steps[i - 1][s].cost, s);
      }
    };
    each_before([&](std::uint32_t cost, int s) {
      const bool open = s >= 0;
      const Mode mode = open ? mode_of(s) : Mode::Byte;
      if (is_digit(c)) {
        if (open && mode == Mode::Numeric) {
          const int to = s == Numeric1 ? Numeric2 : s == Numeric2 ? Numeric0 : Numeric1;
          relax(next[to], cost + (to == Numeric1 ? 4 : 3), s);
        } else {
          relax(next[Numeric1], cost + numeric_header + 4, s);
        }
      }
      if (is_alnum(c)) {
        if (open && mode == Mode::Alnum) {
          relax(next[s == Alnum1 ? Alnum0 : Alnum1], cost + (s == Alnum1 ? 5 : 6), s);
        } else {
          relax(next[Alnum1], cost + alnum_header + 6, s);
        }
      }
      relax(next[Byte], cost + (open && mode == Mode::Byte ? 0 : byte_header) + 8, s);
    });
  }

  int state = 0;
  for (int s = 1; s < state_count; ++s) {
    if (steps.back()[s].cost < steps.back()[state].cost) state = s;
  }
  std::vector<Mode> modes(data.size());
  for (std::size_t i = data.size(); i-- > 0;) {
    modes[i] = mode_of(state);
    state = steps[i][state].prev;
  }

  std::vector<QrSegment> segments;
  std::size_t start = 0;
  for (std::size_t i = 1; i <= data.size(); ++i) {
    if (i == data.size() || modes[i] != modes[start]) {
      segments.push_back(make_segment(modes[start], data.substr(start, i - start)));
      start = i;
    }
  }
  return segments;
}

}  // namespace vexo::account
