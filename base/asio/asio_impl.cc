// The one translation unit that compiles Boost.Asio, Boost.Beast and their
// OpenSSL glue (the whole tree builds with separate compilation).
#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>
#include <boost/beast/src.hpp>
