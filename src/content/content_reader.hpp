// What the channel-pointer and manifest readers need of the content network: a content path turned
// into a URL, and one GET of a URL. The Content holder provides both (content_url, content_get);
// tests provide them over a fake service.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <string>

namespace vexo::content {

struct ContentReader {
  // An absolute "http://" or "https://" address unchanged, any other path joined to the content base.
  std::function<boost::asio::awaitable<std::string>(std::string path)> url;
  // The body at url, refused past limit bytes. A 404 fails as Missing ("{url} is not in the bucket"),
  // another status outside 200..299 with "GET {url}: HTTP {status}", a transport failure with the
  // context "GET {url}".
  std::function<boost::asio::awaitable<std::string>(std::string url, std::uint64_t limit)> get;
};

}  // namespace vexo::content
