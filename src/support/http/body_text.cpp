#include "support/http/body_text.hpp"

#include <iconv.h>

#include <cerrno>
#include <utility>

#include "support/text.hpp"

namespace vexo::http {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool is_utf8_label(std::string_view label) { return iequals(label, "utf-8") || iequals(label, "utf8"); }

// iconv, with every byte it cannot convert replaced by U+FFFD; none when it knows no such charset.
std::optional<std::string> convert(const std::string& charset, std::string_view body) {
  iconv_t cd = iconv_open("UTF-8", charset.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out;
  char buffer[4096];
  char* in = const_cast<char*>(body.data());
  std::size_t in_left = body.size();
  while (in_left > 0) {
    char* next = buffer;
    std::size_t room = sizeof buffer;
    bool failed = iconv(cd, &in, &in_left, &next, &room) == static_cast<std::size_t>(-1);
    int failure = failed ? errno : 0;
    out.append(buffer, static_cast<std::size_t>(next - buffer));
    if (failure == EILSEQ || failure == EINVAL) {
      out += "\xEF\xBF\xBD";
      ++in;
      --in_left;
    } else if (failed && failure != E2BIG) {
      break;
    }
  }
  // The end of a stateful encoding may still owe its shift back to the initial state.
  char* next = buffer;
  std::size_t room = sizeof buffer;
  iconv(cd, nullptr, nullptr, &next, &room);
  out.append(buffer, static_cast<std::size_t>(next - buffer));
  iconv_close(cd);
  return out;
}

}  // namespace

std::optional<std::string> charset_of(std::string_view content_type) {
  std::size_t semicolon = content_type.find(';');
  while (semicolon != std::string_view::npos) {
    std::string_view rest = content_type.substr(semicolon + 1);
    semicolon = rest.find(';');
    std::string_view param = trim(rest.substr(0, semicolon));
    content_type = rest;
    std::size_t equals = param.find('=');
    if (equals == std::string_view::npos || !iequals(trim(param.substr(0, equals)), "charset")) continue;
    std::string_view value = trim(param.substr(equals + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    return std::string(value);
  }
  return std::nullopt;
}

std::string body_text(const Headers& headers, std::string_view body) {
  auto content_type = headers.find("Content-Type");
  auto charset = content_type ? charset_of(*content_type) : std::nullopt;
  if (charset && !charset->empty() && !is_utf8_label(*charset)) {
    if (auto text = convert(*charset, body)) return std::move(*text);
  }
  return text::utf8_lossy(body);
}

}  // namespace vexo::http
