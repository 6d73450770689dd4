// Asio's TLS layer, compiled once for the whole program (separate compilation).
#include <boost/asio/ssl/impl/src.hpp>
