// Boost.URL, compiled once for the whole program (header-only use, no library to link).
#include <boost/url/src.hpp>
