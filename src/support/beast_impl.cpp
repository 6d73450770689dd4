// Beast, compiled once for the whole program (separate compilation).
#include <boost/beast/src.hpp>
