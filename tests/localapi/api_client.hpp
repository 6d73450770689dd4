// Talking to a local API on 127.0.0.1 as a game would: exact reply bytes over HTTP/1.1, and curl
// as an HTTP/2 peer with prior knowledge.
#pragma once

#include <fmt/format.h>
#include <boost/asio/read.hpp>
#include <boost/asio/streambuf.hpp>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "tests/localapi/discovery_env.hpp"
#include "tests/support/loopback.hpp"

namespace vexo::localapi::test_support {

// Sends one request with "Connection: close" and returns every byte of the reply.
inline std::string exchange(std::uint16_t port, std::string_view method, std::string_view target,
                            std::string_view extra_headers = {}) {
  vexo::testkit::RawConnection connection(port);
  connection.send(
      vexo::testkit::request_bytes(method, target, fmt::format("Connection: close\r\n{}", extra_headers)));
  std::string reply;
  boost::system::error_code ec;
  boost::asio::read(connection.socket(), boost::asio::dynamic_buffer(reply), ec);
  return reply;
}

// curl -i over cleartext HTTP/2 with prior knowledge: the reply's head and body.
inline std::string curl_h2(std::uint16_t port, std::string_view path, const std::filesystem::path& out) {
  const auto command = fmt::format("curl -s -i --http2-prior-knowledge -o '{}' 'http://127.0.0.1:{}{}'",
                                   out.string(), port, path);
  if (std::system(command.c_str()) != 0) return "curl failed";
  return slurp(out);
}

}  // namespace vexo::localapi::test_support
