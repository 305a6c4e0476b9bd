// Compiles Boost.Asio once for the whole tree (separate compilation); its
// OpenSSL glue and Beast have units of their own, so that they build side by
// side.
#include <boost/asio/impl/src.hpp>
