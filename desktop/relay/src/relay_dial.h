// One connection to a relay: the TCP dial (direct or through an HTTP CONNECT
// tunnel), TLS with verification of the relay's host name, and the WebSocket
// handshake that carries the token. Each step has its own time limit and
// turns every failure into a LinkEnd. Coroutines of the relay run time; a
// dial may be abandoned at any await, which closes what it opened.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "base/result.h"
#include "desktop/relay/policy/net_environment.h"
#include "desktop/relay/policy/url_policy.h"
#include "desktop/relay/relay_runtime.h"
#include "desktop/relay/src/link_end.h"

namespace hv::relay {

// The largest message a relay may send; a longer one ends the connection.
inline constexpr size_t kMaxRelayMessageLen = 262144;

using TlsStream = boost::beast::ssl_stream<boost::beast::tcp_stream>;
using SecureSocket = boost::beast::websocket::stream<TlsStream, false>;
using PlainSocket = boost::beast::websocket::stream<boost::beast::tcp_stream, false>;

// A stream to the relay, already wrapped in its (not yet opened) WebSocket;
// the TLS form keeps its context beside it.
struct TlsConnection {
  TlsConnection(boost::asio::ssl::context c, boost::beast::tcp_stream tcp)
      : ctx(std::move(c)), ws(std::move(tcp), ctx) {}
  boost::asio::ssl::context ctx;
  SecureSocket ws;
};
struct RelayStream {
  std::unique_ptr<PlainSocket> plain;  // set for "ws"
  std::unique_ptr<TlsConnection> tls;  // set for "wss"
};

// The request target: path, then "?token=", "&cid=", "&v=1" and the suffix,
// with token and cid escaped. Holds the token: never log it.
std::string relay_request_target(const UrlParts& url, std::string_view token, std::string_view cid,
                                 std::string_view suffix);

// Whether `host` may be a TLS server name: a DNS name or an address literal.
bool is_dns_name_or_address(std::string_view host);

// Dials `url` directly or through `proxy` ("" = direct), in `net`: its
// mapping of the host to dial and its trusted certificates.
boost::asio::awaitable<Result<RelayStream, LinkEnd>> relay_dial(const UrlParts& url,
                                                                const std::string& proxy,
                                                                const NetEnvironment& net,
                                                                const RelayTimings& timings);

// Opens the WebSocket on `stream`; nullopt on success.
boost::asio::awaitable<std::optional<LinkEnd>> relay_ws_handshake(
    const UrlParts& url, RelayStream& stream, const std::string& token, const std::string& cid,
    const std::string& suffix, const RelayTimings& timings);

}  // namespace hv::relay
