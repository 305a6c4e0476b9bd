/*
 * Runs a TLS 1.2 client session on mbedTLS over a non-blocking socket, one attempt per call. setUp
 * must succeed first: it ties the random generator, the settings, the certificate callback and the
 * descriptor together and sets `ready`, which the handshake, read and write calls test before they
 * touch the session. Each of those makes a single mbedTLS call and reports progress, an error in
 * `ec`, or in `want` the socket direction to wait for before the call is repeated. shutdown clears
 * `ready` and closes the socket, and the WebSocket teardown hooks go through it.
 */
#include "plugin/service/src/tls_stream.h"

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/net_sockets.h>
#include <mbedtls/ssl.h>
#include <sys/socket.h>

#include <cerrno>

namespace hv::plugin {
namespace {

using error_code = boost::system::error_code;

error_code tlsFailure() { return make_error_code(boost::system::errc::protocol_error); }

int sendToSocket(void* ctx, const unsigned char* data, size_t len) {
  const int fd = *static_cast<int*>(ctx);
  // MSG_NOSIGNAL turns a write to a closed connection into an ordinary error; without it SIGPIPE
  // would by default end the whole host process.
  const ssize_t n = ::send(fd, data, len, MSG_NOSIGNAL);
  if (n >= 0) return static_cast<int>(n);
  if (errno == EAGAIN || errno == EWOULDBLOCK) return MBEDTLS_ERR_SSL_WANT_WRITE;
  if (errno == EINTR) return MBEDTLS_ERR_SSL_WANT_WRITE;
  return MBEDTLS_ERR_NET_SEND_FAILED;
}

int receiveFromSocket(void* ctx, unsigned char* data, size_t len) {
  const int fd = *static_cast<int*>(ctx);
  const ssize_t n = ::recv(fd, data, len, 0);
  if (n >= 0) return static_cast<int>(n);  // 0: the peer closed
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return MBEDTLS_ERR_SSL_WANT_READ;
  return MBEDTLS_ERR_NET_RECV_FAILED;
}

}  // namespace

struct TlsStream::Tls {
  mbedtls_entropy_context entropy;
  mbedtls_ctr_drbg_context drbg;
  mbedtls_ssl_config config;
  mbedtls_ssl_context ssl;
  // Empty: the library's own chain check finds nothing to trust, and the
  // verify callback alone decides (the chain is checked once).
  mbedtls_x509_crt no_roots;
  VerifyContext verify;
  int fd = -1;
  bool ready = false;

  // Initialising each context up front lets the destructor free them all even when setUp never ran
  // or stopped half way.
  Tls() {
    mbedtls_entropy_init(&entropy);
    mbedtls_ctr_drbg_init(&drbg);
    mbedtls_ssl_config_init(&config);
    mbedtls_ssl_init(&ssl);
    mbedtls_x509_crt_init(&no_roots);
  }
  ~Tls() {
    // The session goes first because it points into the config, which points to the empty chain
    // and the generator. The generator draws on the entropy context, so that one goes last.
    mbedtls_ssl_free(&ssl);
    mbedtls_x509_crt_free(&no_roots);
    mbedtls_ssl_config_free(&config);
    mbedtls_ctr_drbg_free(&drbg);
    mbedtls_entropy_free(&entropy);
  }
};

TlsStream::TlsStream(boost::asio::io_context& io) : io_(io), socket_(io), tls_(std::make_unique<Tls>()) {}

// Defined here because destroying the unique_ptr needs the complete Tls type.
TlsStream::~TlsStream() = default;

error_code TlsStream::setUp(const std::string& host, std::shared_ptr<const TrustStore> trust) {
  Tls& t = *tls_;
  if (t.ready || !socket_.is_open() || !trust) return tlsFailure();
  error_code ec;
  // In blocking mode the two socket callbacks could stall the io_context's thread inside mbedTLS
  // instead of returning a want code.
  socket_.non_blocking(true, ec);
  if (ec) return ec;
  t.fd = socket_.native_handle();
  t.verify = VerifyContext{host, std::move(trust)};
  static constexpr unsigned char kPersonal[] = "hv-plugin-tls";
  if (mbedtls_ctr_drbg_seed(&t.drbg, mbedtls_entropy_func, &t.entropy, kPersonal, sizeof kPersonal) != 0 ||
      mbedtls_ssl_config_defaults(&t.config, MBEDTLS_SSL_IS_CLIENT, MBEDTLS_SSL_TRANSPORT_STREAM,
                                  MBEDTLS_SSL_PRESET_DEFAULT) != 0) {
    return tlsFailure();
  }
  // Equal minimum and maximum pin the session to TLS 1.2. They follow the defaults call, which
  // sets versions of its own.
  mbedtls_ssl_conf_min_version(&t.config, MBEDTLS_SSL_MAJOR_VERSION_3, MBEDTLS_SSL_MINOR_VERSION_3);
  mbedtls_ssl_conf_max_version(&t.config, MBEDTLS_SSL_MAJOR_VERSION_3, MBEDTLS_SSL_MINOR_VERSION_3);
  mbedtls_ssl_conf_authmode(&t.config, MBEDTLS_SSL_VERIFY_REQUIRED);
  // mbedTLS refuses a required verification without a list; the callback decides.
  mbedtls_ssl_conf_ca_chain(&t.config, &t.no_roots, nullptr);
  mbedtls_ssl_conf_verify(&t.config, osVerifyCallback, &t.verify);
  mbedtls_ssl_conf_rng(&t.config, mbedtls_ctr_drbg_random, &t.drbg);
  if (mbedtls_ssl_setup(&t.ssl, &t.config) != 0 || mbedtls_ssl_set_hostname(&t.ssl, host.c_str()) != 0) {
    return tlsFailure();
  }
  mbedtls_ssl_set_bio(&t.ssl, &t.fd, sendToSocket, receiveFromSocket, nullptr);
  t.ready = true;
  return {};
}

bool TlsStream::handshakeNow(error_code& ec, Want& want) {
  if (!tls_->ready) {
    ec = tlsFailure();
    return false;
  }
  const int r = mbedtls_ssl_handshake(&tls_->ssl);
  if (r == 0) return true;
  if (r == MBEDTLS_ERR_SSL_WANT_READ) {
    want = Want::kRead;
  } else if (r == MBEDTLS_ERR_SSL_WANT_WRITE) {
    want = Want::kWrite;
  } else {
    ec = tlsFailure();
  }
  return false;
}

size_t TlsStream::readNow(void* data, size_t len, error_code& ec, Want& want) {
  if (!tls_->ready) {
    ec = boost::asio::error::not_connected;
    return 0;
  }
  const int r = mbedtls_ssl_read(&tls_->ssl, static_cast<unsigned char*>(data), len);
  if (r > 0) return static_cast<size_t>(r);
  if (r == MBEDTLS_ERR_SSL_WANT_READ) {
    want = Want::kRead;
  } else if (r == MBEDTLS_ERR_SSL_WANT_WRITE) {
    want = Want::kWrite;
  } else if (r == 0 || r == MBEDTLS_ERR_SSL_PEER_CLOSE_NOTIFY) {
    // A close notice and a bare end of the TCP stream both read as end of file.
    ec = boost::asio::error::eof;
  } else {
    ec = boost::asio::error::connection_reset;
  }
  return 0;
}

size_t TlsStream::writeNow(const void* data, size_t len, error_code& ec, Want& want) {
  if (!tls_->ready) {
    ec = boost::asio::error::not_connected;
    return 0;
  }
  // mbedTLS may take fewer than `len` bytes, and after a want code it needs the call repeated with
  // the same data; step keeps the buffer for that.
  const int r = mbedtls_ssl_write(&tls_->ssl, static_cast<const unsigned char*>(data), len);
  if (r > 0) return static_cast<size_t>(r);
  if (r == MBEDTLS_ERR_SSL_WANT_READ) {
    want = Want::kRead;
  } else if (r == MBEDTLS_ERR_SSL_WANT_WRITE) {
    want = Want::kWrite;
  } else {
    ec = boost::asio::error::connection_reset;
  }
  return 0;
}

void TlsStream::shutdown() {
  if (tls_->ready) {
    (void)mbedtls_ssl_close_notify(&tls_->ssl);
    // A repeated shutdown then sends no second notice, and later reads and writes end with
    // not_connected.
    tls_->ready = false;
  }
  error_code ec;
  socket_.shutdown(boost::asio::socket_base::shutdown_both, ec);
  socket_.close(ec);
}

void beast_close_socket(TlsStream& stream) { stream.shutdown(); }

void teardown(boost::beast::role_type, TlsStream& stream, boost::system::error_code& ec) {
  stream.shutdown();
  ec = {};
}

}  // namespace hv::plugin
