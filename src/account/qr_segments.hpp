// Splitting QR data into numeric, alphanumeric and byte segments so that the bit stream is as
// short as it can be.
#pragma once

#include <qrcodegen.hpp>

#include <string_view>
#include <vector>

namespace vexo::account {

// The segments that encode `data` in the fewest bits for a symbol of `version` (1..40), with no
// ECI header. The versions of one size class (1-9, 10-26, 27-40) share their character-count
// widths and so their answer.
std::vector<qrcodegen::QrSegment> shortest_segments(std::string_view data, int version);

}  // namespace vexo::account
