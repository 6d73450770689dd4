// The connection of an HTTP/1.1 request that a reply took over (Response::take_over).
#pragma once

#include "support/http/message.hpp"

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>

namespace vexo::http {

// `buffer` holds any bytes read past the request.
struct Connection {
  beast::tcp_stream stream;
  beast::flat_buffer buffer;
};

}  // namespace vexo::http
