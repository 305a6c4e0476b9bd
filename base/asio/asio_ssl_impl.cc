// Compiles Boost.Asio's OpenSSL glue once for the whole tree.
#include <boost/asio/ssl/impl/src.hpp>
