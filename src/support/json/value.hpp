// "Any JSON": nlohmann::json values read through the strict reader and written by our writer,
// so texts and numbers come out exactly as the launcher writes them everywhere else.
#pragma once

#include "support/json/reader.hpp"
#include "support/json/writer.hpp"

#include <nlohmann/json.hpp>

namespace vexo::json {

// Reads one value into a DOM. A key given twice keeps its last value; containers count
// towards max_depth. Non-negative integers become unsigned, negative ones signed; integers
// beyond 64 bits and reals become doubles, and one beyond double's range fails as
// "number out of range".
void read_value(Reader& reader, nlohmann::json& out);

// Objects are written in the DOM's key order, which for nlohmann::json is ascending byte order.
void write_value(Writer& writer, const nlohmann::json& value);

}  // namespace vexo::json
