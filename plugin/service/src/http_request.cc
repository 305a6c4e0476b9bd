/*
 * Carries out one HTTPS request from start to finish on the calling thread. httpRequest parses the
 * address, turns the request into bytes and hands both to an Exchange, whose run starts a chain of
 * callbacks: dial, TLS handshake, write until everything is sent, read until the reader reaches a
 * verdict. Whatever finishes first, an answer, an error, a deadline or a stop request, goes
 * through end, and later outcomes are ignored. All handlers run inside io.run on the one thread,
 * so the shared fields need no lock.
 */
#include "plugin/service/src/http_request.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <array>
#include <sstream>
#include <stop_token>

#include "base/str_cat.h"
#include "plugin/service/plugin_version.h"
#include "plugin/service/src/dial.h"
#include "plugin/service/src/http_response_reader.h"
#include "plugin/service/src/secure_url.h"
#include "plugin/service/src/tls_stream.h"

namespace hv::plugin {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using boost::system::error_code;

namespace {

std::string cannotReach(const ServiceNet& net) {
  return "Cannot reach " + net.serviceHost + ". Check your internet connection.";
}

std::string requestBytes(const SecureUrl& url, std::string_view base, std::string_view method,
                         std::string_view body, std::string_view token) {
  http::request<http::string_body> req;
  req.version(11);
  req.method_string(method);
  req.target(url.target);
  // The port is named only when it differs from the https default: host `h` on port 8443 gives
  // `h:8443`, on 443 plain `h`.
  req.set(http::field::host, url.port == 443 ? url.host : url.host + ":" + std::to_string(url.port));
  req.set(http::field::accept, "application/json");
  req.set(http::field::user_agent, str_cat({"HalvernSession/", kPluginVersion}));
  req.set(http::field::cache_control, "no-store");
  req.set(http::field::origin, base);
  if (!body.empty() || method == "POST") req.set(http::field::content_type, "application/json");
  if (!token.empty()) req.set(http::field::authorization, "Bearer " + std::string(token));
  req.body() = std::string(body);
  // Must follow the body, since Content-Length is worked out from it.
  req.prepare_payload();
  std::ostringstream out;
  out << req;
  return out.str();
}

// One exchange on the calling thread's own io_context.
struct Exchange {
  Exchange(const ServiceNet& n, SecureUrl u) : net(n), url(std::move(u)) {}

  // Held by reference, so the caller's ServiceNet has to outlive the exchange.
  const ServiceNet& net;
  SecureUrl url;
  // Declared before the stream, dial and timer built on it: members are destroyed in reverse
  // order, so the context goes last.
  asio::io_context io;
  TlsStream tls{io};
  Dial dial{io, net};
  asio::steady_timer deadline{io};
  // Set before run and left alone until the last write completes, because the write buffers point
  // into it.
  std::string request;
  size_t written = 0;
  std::array<char, 16384> chunk{};
  HttpResponseReader reader;
  bool ended = false;
  bool failed = false;

  // The first call fixes the outcome; later ones return at once. Pending work is cancelled because
  // io.run returns only when no handler is outstanding.
  void end(bool failure) {
    if (ended) return;
    ended = true;
    failed = failure;
    dial.cancel();
    deadline.cancel();
    tls.shutdown();
  }

  // Setting a new expiry cancels the wait already pending, whose handler then gets an error and
  // does nothing. The second call therefore replaces the connect limit with the transfer limit.
  void arm(std::chrono::seconds timeout) {
    deadline.expires_after(timeout);
    deadline.async_wait([this](error_code ec) {
      if (!ec) end(true);
    });
  }

  void run(std::chrono::seconds connectTimeout, std::chrono::seconds transferTimeout) {
    arm(connectTimeout);
    dial.start(tls.socket(), url.host, url.port, [this, transferTimeout](error_code ec) {
      if (ended) return;
      // A true result from setUp counts as a failure, just like a dial error.
      if (ec || tls.setUp(url.host, trustStoreFor(net))) return end(true);
      tls.asyncHandshake([this, transferTimeout](error_code hec) {
        if (ended) return;
        if (hec) return end(true);
        arm(transferTimeout);
        write();
      });
    });
    io.run();
  }

  void write() {
    // One call may take only part of the request. If 600 of 1000 bytes went out, `written` is 600
    // and the next call offers the remaining 400.
    tls.async_write_some(asio::buffer(request.data() + written, request.size() - written),
                         [this](error_code ec, size_t n) {
                           if (ended) return;
                           if (ec) return end(true);
                           written += n;
                           if (written < request.size()) return write();
                           read();
                         });
  }

  void read() {
    tls.async_read_some(asio::buffer(chunk), [this](error_code ec, size_t n) {
      if (ended) return;
      // A read error may simply be the peer closing the connection, so the reader decides: finish
      // accepts a body that ends with the connection and reports a cut-off one as malformed.
      const auto state = ec ? reader.finish() : reader.feed(std::string_view(chunk.data(), n));
      if (state == HttpResponseReader::State::kNeedMore) return read();
      // An oversized body is no failure: the caller gets the status, an empty body and no error.
      end(state == HttpResponseReader::State::kMalformed);
    });
  }
};

}  // namespace

HttpResult httpRequest(std::string_view base, std::string_view method, std::string_view path,
                       std::string_view body, std::string_view token, std::chrono::seconds connectTimeout,
                       std::chrono::seconds transferTimeout, const ServiceNet& net) {
  HttpResult result;
  auto url = parseSecureUrl(std::string(base) + std::string(path), "https");
  if (!url || method.empty()) {
    result.error = "No answer from " + net.serviceHost;
    return result;
  }
  try {
    Exchange exchange(net, std::move(*url));
    // Reads the exchange's own copy of the address, as `url` has been moved from.
    exchange.request = requestBytes(exchange.url, base, method, body, token);
    // Runs on the stopping thread; the exchange ends on its own.
    std::stop_callback stopped(net.stop, [&exchange] { asio::post(exchange.io, [&exchange] { exchange.end(true); }); });
    exchange.run(connectTimeout, transferTimeout);
    result.status = exchange.reader.status();
    if (exchange.failed) {
      result.error = cannotReach(net);
    } else if (exchange.reader.state() == HttpResponseReader::State::kDone) {
      result.body = exchange.reader.takeBody();
    }
  } catch (...) {
    // Nothing may leave a worker thread of the music host.
    result = HttpResult{.status = 0, .body = {}, .error = cannotReach(net)};
  }
  return result;
}

}  // namespace hv::plugin
