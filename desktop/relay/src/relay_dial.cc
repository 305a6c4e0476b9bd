/*
 * Builds a relay connection in layers and turns the failures of each into a LinkEnd that says
 * whether to retry. A dial yields a TCP stream, either straight to the mapped target or through a
 * proxy's CONNECT tunnel, and for a secure URL wraps it in verified TLS. The result owns an
 * unopened WebSocket, which the separate handshake call then opens with the token in its request
 * target. The steps after the TCP connect set a deadline on the lowest stream layer and clear it
 * once they succeed.
 */
#include "desktop/relay/src/relay_dial.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/websocket.hpp>

#include "desktop/relay/policy/proxy_address.h"
#include "desktop/relay/policy/proxy_reply.h"
#include "desktop/relay/src/async_sleep.h"

namespace hv::relay {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::awaitable;
using asio::ip::tcp;
using boost::system::error_code;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr auto kTuple = kAsTuple;


void relay_socket_tune(tcp::socket& s) {
  // Each option is independent: one the system refuses does not stop the next.
  error_code ec;
  // Sends small writes at once instead of holding them back to be merged with later ones.
  s.set_option(tcp::no_delay(true), ec);
  s.set_option(asio::socket_base::send_buffer_size(65536), ec);
  s.set_option(asio::socket_base::keep_alive(true), ec);
}

// Resolves and connects; nullopt on success, else the error text.
awaitable<std::optional<std::string>> resolve_and_connect(beast::tcp_stream& stream,
                                                          std::string host, uint16_t port) {
  tcp::resolver resolver(co_await asio::this_coro::executor);
  auto [rec, results] = co_await resolver.async_resolve(host, std::to_string(port), kTuple);
  if (rec) co_return rec.message();
  if (results.empty()) co_return std::string("could not resolve to any address");
  auto [cec, ep] = co_await stream.async_connect(results, kTuple);
  if (cec) co_return cec.message();
  co_return std::nullopt;
}

struct ConnectTexts {
  const char* timeout;
  const char* error_prefix;
};

// The limit covers the lookup and the connect together. The || operator cancels the loser and
// resumes only when both sides have finished, so the stream outlives every use of it.
awaitable<Result<std::unique_ptr<beast::tcp_stream>, LinkEnd>> connect_tcp(
    std::string host, uint16_t port, std::chrono::milliseconds limit, ConnectTexts texts) {
  auto stream = std::make_unique<beast::tcp_stream>(co_await asio::this_coro::executor);
  auto r = co_await (resolve_and_connect(*stream, std::move(host), port) || async_sleep(limit));
  if (r.index() == 1) co_return LinkEnd::retry_with(texts.timeout);
  // For a direct dial this reads "connect: " plus the system's text; for a proxy, "proxy connect:
  // " plus that text.
  if (auto& err = std::get<0>(r)) co_return LinkEnd::retry_with(texts.error_prefix + *err);
  relay_socket_tune(stream->socket());
  co_return std::move(stream);
}

// Returns a stream on which the proxy has accepted the CONNECT, so the caller can start TLS or the
// WebSocket on it as if it were dialled directly.
awaitable<Result<std::unique_ptr<beast::tcp_stream>, LinkEnd>> proxy_tunnel(
    const UrlParts& url, const std::string& proxy, const NetEnvironment& net, const RelayTimings& timings) {
  // Refused before any lookup: a user part must never reach a resolver.
  const auto address = parse_proxy_address(proxy);
  if (!address) co_return LinkEnd::retry_with("proxy connect: " + address.error());
  const DialTarget target = net.dial_target(address->host, address->port);
  auto connected = co_await connect_tcp(target.host, target.port, timings.connect_timeout,
                                        {"proxy timeout", "proxy connect: "});
  if (!connected) co_return connected.error();
  auto stream = std::move(*connected);

  // Names the relay as the URL gives it. The net's host mapping is applied to the proxy's own
  // address, not to this one.
  const std::string authority = url.host + ":" + std::to_string(url.port);
  const std::string request = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority +
                              "\r\nUser-Agent: HalvernSession/0.4.12\r\n\r\n";
  stream->expires_after(timings.proxy_byte_timeout);
  auto [wec, written] = co_await asio::async_write(*stream, asio::buffer(request), kTuple);
  if (wec) co_return LinkEnd::retry_with(wec.message());

  // One byte at a time, so that nothing after the blank line is consumed.
  std::string head;
  head.reserve(256);
  for (;;) {
    char c;
    // Renewed for every byte, so the limit is on the proxy's silence and not on the whole reply;
    // the length cap below bounds the total.
    stream->expires_after(timings.proxy_byte_timeout);
    auto [rec, n] = co_await stream->async_read_some(asio::buffer(&c, 1), kTuple);
    if (rec == beast::error::timeout) co_return LinkEnd::retry_with("proxy reply timeout");
    if (rec == asio::error::eof) co_return LinkEnd::retry_with("proxy closed");
    if (rec) co_return LinkEnd::retry_with(rec.message());
    if (n == 0) continue;
    head.push_back(c);
    // Checked before the length, so a head that completes exactly at kProxyHeadMaxLen is still
    // accepted.
    if (proxy_head_complete(head)) break;
    if (head.size() >= kProxyHeadMaxLen) co_return LinkEnd::retry_with("proxy reply too long");
  }
  // A tcp_stream keeps its deadline until it is replaced or cleared, and the last byte's would
  // otherwise carry over into later operations.
  stream->expires_never();
  if (auto refusal = proxy_reply_refusal(head)) co_return LinkEnd::retry_with(std::move(*refusal));
  co_return std::move(stream);
}

// Accepts labels of 1 to 63 letters, digits, '-' or '_' that neither start nor end with '-', with
// one trailing dot allowed. The loop runs one step past the end so that the last label is checked
// too. In "a..b" the second dot finds label == 0 and the name is refused.
bool is_dns_name(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  if (host.back() == '.') host.remove_suffix(1);
  size_t label = 0;
  for (size_t i = 0; i <= host.size(); ++i) {
    if (i == host.size() || host[i] == '.') {
      // The label == 0 test must come first: it keeps host[i - 1] from being read at i = 0.
      if (label == 0 || label > 63 || host[i - 1] == '-' || host[i - label] == '-') return false;
      label = 0;
      continue;
    }
    const char c = host[i];
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    if (!ok) return false;
    ++label;
  }
  return true;
}

// Why the relay's certificate was refused, from the chain check's result.
std::string verify_failure_text(long verify) {
  switch (verify) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
      return "unknown issuer";
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return "expired";
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return "not yet valid";
    case X509_V_ERR_HOSTNAME_MISMATCH:
      return "host name mismatch";
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return "address mismatch";
    case X509_V_ERR_CERT_REVOKED:
      return "revoked";
    default:
      return X509_verify_cert_error_string(verify);
  }
}

std::optional<asio::ip::address> address_literal(std::string_view host) {
  // URLs write IPv6 literals in brackets, which make_address does not accept: "[::1]" is parsed as
  // "::1".
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  error_code ec;
  auto addr = asio::ip::make_address(std::string(host), ec);
  if (ec) return std::nullopt;
  return addr;
}

// Takes over the TCP stream and returns it inside a TlsConnection after a verified handshake.
// Failing to set up the context, or a host that is neither a name nor an address, ends the link;
// handshake failures are retried.
awaitable<Result<std::unique_ptr<TlsConnection>, LinkEnd>> tls_connect(
    const UrlParts& url, std::unique_ptr<beast::tcp_stream> tcp, const NetEnvironment& net,
    const RelayTimings& timings) {
  const auto literal = address_literal(url.host);
  std::unique_ptr<TlsConnection> conn;
  try {
    asio::ssl::context ctx(asio::ssl::context::tls_client);
    SSL_CTX_set_min_proto_version(ctx.native_handle(), TLS1_2_VERSION);
    ctx.set_verify_mode(asio::ssl::verify_peer);
    // Given certificates replace the system's store instead of adding to it: the default paths are
    // loaded only when none are given.
    if (net.trusted_ca_pem.empty()) {
      ctx.set_default_verify_paths();
    } else {
      ctx.add_certificate_authority(asio::buffer(net.trusted_ca_pem));
    }
    conn = std::make_unique<TlsConnection>(std::move(ctx), std::move(*tcp));
  } catch (const std::exception& e) {
    co_return LinkEnd::end_with(EndReason::with_text(std::string("tls: ") + e.what()));
  }
  auto& tls = conn->ws.next_layer();
  SSL* ssl = tls.native_handle();
  if (literal) {
    // An address is matched against the certificate's IP entries, and no server name is sent,
    // since that TLS extension carries only DNS names.
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), literal->to_string().c_str());
  } else if (is_dns_name(url.host)) {
    // Tells the server which certificate to present. The check of the name is separate and set up
    // by SSL_set1_host below.
    SSL_set_tlsext_host_name(ssl, url.host.c_str());
    // The name among the subject alternative names only, never the common name.
    SSL_set_hostflags(ssl, X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
    SSL_set1_host(ssl, url.host.c_str());
  } else {
    co_return LinkEnd::end_with(EndReason::with_text("bad host"));
  }
  beast::get_lowest_layer(tls).expires_after(timings.tls_timeout);
  auto [ec] = co_await tls.async_handshake(asio::ssl::stream_base::client, kTuple);
  if (ec == beast::error::timeout) co_return LinkEnd::retry_with("tls timeout");
  if (ec) {
    // The handshake error alone does not say why a certificate was refused; the stored verify
    // result does. X509_V_OK here means the handshake failed for another reason.
    if (const long verify = SSL_get_verify_result(ssl); verify != X509_V_OK) {
      co_return LinkEnd::retry_with("tls: certificate verify failed: " + verify_failure_text(verify));
    }
    co_return LinkEnd::retry_with("tls: " + ec.message());
  }
  beast::get_lowest_layer(tls).expires_never();
  co_return std::move(conn);
}

// A template because the plain and the TLS WebSocket are different types that need the same steps.
template <class Ws>
awaitable<std::optional<LinkEnd>> ws_handshake(Ws& ws, const UrlParts& url, const std::string& target,
                                               const RelayTimings& timings) {
  // Turns off the WebSocket's own timers and keep-alive pings, leaving the deadline on the lowest
  // layer to bound the handshake.
  ws.set_option(websocket::stream_base::timeout{websocket::stream_base::none(),
                                                websocket::stream_base::none(), false});
  // The link reads at most kMaxRelayMessageLen + 1 bytes of a message itself:
  // the library's own limit would report an oversized message as whatever
  // went wrong while it closed the connection.
  ws.read_message_max(0);
  // Each message goes out as a single frame instead of being split to fit the write buffer.
  ws.auto_fragment(false);
  beast::get_lowest_layer(ws).expires_after(timings.handshake_timeout);
  websocket::response_type res;
  const std::string host = url.host + ":" + std::to_string(url.port);
  auto [ec] = co_await ws.async_handshake(res, host, target, kTuple);
  if (ec == beast::error::timeout) co_return LinkEnd::retry_with("handshake timeout");
  // The server answered but did not upgrade. The response is kept in res so that its HTTP status
  // can decide the link's end.
  if (ec == websocket::error::upgrade_declined) co_return link_end_for_http_status(res.result_int());
  if (ec) co_return LinkEnd::retry_with("ws: " + ec.message());
  beast::get_lowest_layer(ws).expires_never();
  co_return std::nullopt;
}

}  // namespace

bool is_dns_name_or_address(std::string_view host) {
  return address_literal(host).has_value() || is_dns_name(host);
}

// The suffix is appended unescaped, so it must arrive ready for a query. Path "/r", token "abc",
// cid "7" and suffix "&x=1" give "/r?token=abc&cid=7&v=1&x=1".
std::string relay_request_target(const UrlParts& url, std::string_view token, std::string_view cid,
                                 std::string_view suffix) {
  return url.path + "?token=" + url_query_escape(token) + "&cid=" + url_query_escape(cid) + "&v=1" +
         std::string(suffix);
}

awaitable<Result<RelayStream, LinkEnd>> relay_dial(const UrlParts& url, const std::string& proxy,
                                                   const NetEnvironment& net, const RelayTimings& timings) {
  std::unique_ptr<beast::tcp_stream> tcp;
  if (proxy.empty()) {
    DialTarget target = net.dial_target(url.host, url.port);
    // Normalises an address literal and drops its brackets, which the resolver would not take as
    // part of a host.
    if (auto lit = address_literal(target.host)) target.host = lit->to_string();
    auto r = co_await connect_tcp(target.host, target.port, timings.connect_timeout,
                                  {"connect timeout", "connect: "});
    if (!r) co_return r.error();
    tcp = std::move(*r);
  } else {
    auto r = co_await proxy_tunnel(url, proxy, net, timings);
    if (!r) co_return r.error();
    tcp = std::move(*r);
  }
  // Exactly one pointer of a returned RelayStream is set; the handshake below relies on this to
  // choose the socket.
  if (!url.secure) co_return RelayStream{std::make_unique<PlainSocket>(std::move(*tcp)), nullptr};
  auto tls = co_await tls_connect(url, std::move(tcp), net, timings);
  if (!tls) co_return tls.error();
  co_return RelayStream{nullptr, std::move(*tls)};
}

// Needs a stream that relay_dial returned successfully: without TLS, the plain pointer is
// dereferenced unchecked.
awaitable<std::optional<LinkEnd>> relay_ws_handshake(const UrlParts& url, RelayStream& stream,
                                                    const std::string& token, const std::string& cid,
                                                    const std::string& suffix,
                                                    const RelayTimings& timings) {
  const std::string target = relay_request_target(url, token, cid, suffix);
  if (stream.tls) co_return co_await ws_handshake(stream.tls->ws, url, target, timings);
  co_return co_await ws_handshake(*stream.plain, url, target, timings);
}

}  // namespace hv::relay
