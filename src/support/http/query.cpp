/*
 * Turns a raw query string into decoded names and values. The text is cut at its separators first
 * and each piece is decoded afterwards, so an escaped "%26" or "%3D" becomes data and never splits
 * a pair. The map form is built from the pair list.
 */
#include "support/http/query.hpp"

#include "support/text.hpp"

namespace vexo::http {
namespace {

std::string decode_component(std::string_view in) {
  std::string bytes;
  bytes.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    // Both digits must lie inside the input: "%41" gives 4 * 16 + 1 = 65, "A", while a trailing
    // "%4" is kept as written.
    const int high = c == '%' && i + 2 < in.size() ? text::hex_digit_value(in[i + 1]) : -1;
    const int low = high >= 0 ? text::hex_digit_value(in[i + 2]) : -1;
    if (c == '+') {
      bytes += ' ';
    } else if (low >= 0) {
      bytes += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      bytes += c;
    }
  }
  // Checked only once all bytes are joined, because one character may span several escapes, as in
  // "%C3%A9".
  return text::utf8_lossy(bytes);
}

}  // namespace

std::vector<std::pair<std::string, std::string>> decode_query_pairs(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!query.empty()) {
    auto amp = query.find('&');
    auto piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (piece.empty()) continue;
    auto eq = piece.find('=');
    auto name = piece.substr(0, eq);
    // A piece without "=" is a name with an empty value.
    auto value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
    out.emplace_back(decode_component(name), decode_component(value));
  }
  return out;
}

Query decode_query(std::string_view query) {
  Query out;
  for (auto& [name, value] : decode_query_pairs(query))
    out.insert_or_assign(std::move(name), std::move(value));
  return out;
}

}  // namespace vexo::http
