// The content network's two reads for tests, over a fake service: URLs joined to one base, and one GET
// failing as the launcher's content reads do (Missing on 404, "GET {}: HTTP {}", context "GET {}").
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <cstdint>
#include <string>
#include <utility>

#include "content/content_reader.hpp"
#include "support/error.hpp"
#include "support/http/client.hpp"

namespace vexo::testing {

inline content::ContentReader content_reads(http::Client& client, std::string base) {
  content::ContentReader reader;
  reader.url = [base](std::string path) -> boost::asio::awaitable<std::string> {
    if (path.starts_with("http://") || path.starts_with("https://")) co_return path;
    const auto start = path.find_first_not_of('/');
    co_return base + "/" + (start == std::string::npos ? std::string() : path.substr(start));
  };
  reader.get = [&client](std::string url, std::uint64_t limit) -> boost::asio::awaitable<std::string> {
    auto request = http::ClientRequest::get(url);
    request.body_limit = limit;
    http::ClientResponse response;
    try {
      response = co_await client.request(std::move(request));
    } catch (...) {
      throw Error::from_current().with_context("GET {}", url);
    }
    if (response.status == 404) throw missing_error(url);
    if (!response.ok()) throw Error::format("GET {}: HTTP {}", url, response.status);
    co_return std::move(response.body);
  };
  return reader;
}

template <typename T>
T run(boost::asio::awaitable<T> work) {
  boost::asio::io_context io;
  auto result = boost::asio::co_spawn(io, std::move(work), boost::asio::use_future);
  io.run();
  return result.get();
}

}  // namespace vexo::testing
