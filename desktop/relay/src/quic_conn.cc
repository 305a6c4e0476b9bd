/*
 * Runs one QUIC connection on top of ngtcp2 and GnuTLS without owning a socket: packets come in
 * through on_packet and leave through the sink. Received packets, timer expiries and queued data
 * all end in flush, which writes what ngtcp2 allows and then arms the timer for its next deadline.
 * The ngtcp2 callbacks only record state and wake waiters, and fail is the single place where the
 * connection becomes closed. Nothing here takes a lock, so calls on one connection must not
 * overlap.
 */
#include "desktop/relay/quic_conn.h"

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <boost/asio/steady_timer.hpp>

#include <array>
#include <cstring>

#include "base/media_clock.h"
#include "base/random.h"

namespace hv::relay {

namespace asio = boost::asio;
using udp = asio::ip::udp;

namespace {

// TLS 1.3 only, as QUIC needs, with its usual AEAD suites.
constexpr const char* kPriority =
    "%DISABLE_TLS13_COMPAT_MODE:NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM:"
    "+AES-256-GCM:+CHACHA20-POLY1305:+AES-128-CCM:-GROUP-ALL:+GROUP-X25519:+GROUP-SECP256R1:"
    "+GROUP-SECP384R1";
// Length of the connection ids chosen here: both ids of a client and the source id of a server.
constexpr size_t kCidLen = 18;
// Serves both as the packet limit given to ngtcp2 and as the size of the buffers packets are
// written to, so the two must stay equal or the buffer be larger.
constexpr size_t kMaxPacketLen = 1452;
// Short header (1 + connection id + 4-byte packet number), AEAD tag and the
// DATAGRAM frame's type and 2-byte length.
constexpr size_t kDatagramOverhead = 1 + 20 + 4 + 16 + 3;

// ngtcp2 counts in nanoseconds, so 5 microseconds become 5000. Its start time, reads, writes and
// deadlines are compared with each other, so all of them must come from this one clock.
ngtcp2_tstamp now_ts() { return ngtcp2_tstamp(media_clock_us()) * NGTCP2_MICROSECONDS; }

void fill_random(uint8_t* dest, size_t len) { SystemRandom::instance().fill(MutableByteSpan(dest, len)); }

void rand_cb(uint8_t* dest, size_t len, const ngtcp2_rand_ctx*) { fill_random(dest, len); }

// ngtcp2 asks for further ids while the connection lives. Each gets its own random stateless reset
// token, and the id takes the length ngtcp2 requests.
int new_cid_cb(ngtcp2_conn*, ngtcp2_cid* cid, uint8_t* token, size_t cidlen, void*) {
  fill_random(cid->data, cidlen);
  cid->datalen = cidlen;
  fill_random(token, NGTCP2_STATELESS_RESET_TOKENLEN);
  return 0;
}

// Borrows the endpoint's storage and copies nothing, so the endpoint must outlive the ngtcp2 call
// that uses the result. The const_cast is there because ngtcp2_addr holds a pointer to non-const.
ngtcp2_addr to_addr(const udp::endpoint& ep) {
  return ngtcp2_addr{const_cast<ngtcp2_sockaddr*>(reinterpret_cast<const ngtcp2_sockaddr*>(ep.data())),
                     ngtcp2_socklen(ep.size())};
}

std::string gnutls_text(int rv) { return gnutls_strerror(rv); }

}  // namespace

// The C library state of a connection. Two different pointers travel through the libraries: the
// TLS side reaches this struct through ref, while the ngtcp2 callbacks receive the QuicConn
// itself. Mixing them up compiles, as both are void pointers, and breaks at run time.
struct QuicConn::Impl {
  explicit Impl(asio::any_io_executor ex) : timer(ex) {}
  // Set-up can stop halfway, so each handle may still be null. The session refers to the
  // credentials without owning them, so they are freed after it.
  ~Impl() {
    if (conn) ngtcp2_conn_del(conn);
    if (session) gnutls_deinit(session);
    if (cred) gnutls_certificate_free_credentials(cred);
  }

  asio::any_io_executor executor() { return timer.get_executor(); }

  ngtcp2_crypto_conn_ref ref{};
  ngtcp2_conn* conn = nullptr;
  gnutls_session_t session = nullptr;
  gnutls_certificate_credentials_t cred = nullptr;
  asio::steady_timer timer;
  PacketSink sink;
  udp::endpoint local;
  udp::endpoint remote;
  bool server = false;
  std::string server_name;  // client: the name the server's certificate must carry
  QuicSettings settings;

  // Datagrams waiting for the congestion window, and their total length.
  std::deque<Bytes> send_queue;
  size_t send_queue_len = 0;
  // The id given to ngtcp2 with the next datagram; it moves on only when a datagram was put into a
  // packet.
  uint64_t next_dgram_id = 0;
  std::deque<Bytes> receive_queue;
  size_t receive_queue_len = 0;

  // The one stream: its id, the bytes queued (kept until the end, as ngtcp2
  // may resend them), how far they were handed over, and what arrived.
  int64_t stream_id = -1;
  Bytes stream_out;
  size_t stream_out_sent = 0;
  // stream_fin means the end was requested, stream_fin_sent that ngtcp2 took it. Between the two
  // the stream counts as pending even when no bytes are left, so an end without data is still
  // written.
  bool stream_fin = false;
  bool stream_fin_sent = false;
  Bytes stream_in;
  bool stream_in_fin = false;
};

namespace {

QuicConn* self_of(void* user_data) { return static_cast<QuicConn*>(user_data); }

}  // namespace

QuicConn::QuicConn(asio::any_io_executor ex, PacketSink sink) : impl_(std::make_unique<Impl>(ex)) {
  impl_->sink = std::move(sink);
}

QuicConn::~QuicConn() = default;

// ngtcp2 runs these from inside its own calls, so they must not read or write packets themselves;
// the method that made the call flushes afterwards. A nonzero return makes that call fail.
struct QuicConnCallbacks {
  static int handshake_completed(ngtcp2_conn*, void* user_data);
  static int recv_stream_data(ngtcp2_conn*, uint32_t flags, int64_t stream_id, uint64_t, const uint8_t* data,
                              size_t datalen, void* user_data, void*);
  static int recv_datagram(ngtcp2_conn*, uint32_t, const uint8_t* data, size_t datalen, void* user_data);
  static int lost_datagram(ngtcp2_conn*, uint64_t, void* user_data);
  static int stream_open(ngtcp2_conn*, int64_t stream_id, void* user_data);
};

namespace {

// Starts from a zeroed table, so hooks not set here stay null. The roles differ only in how the
// first keys are made, and in the Retry packet, which only a client receives.
ngtcp2_callbacks make_callbacks(bool server) {
  ngtcp2_callbacks cb{};
  if (server) {
    cb.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
  } else {
    cb.client_initial = ngtcp2_crypto_client_initial_cb;
    cb.recv_retry = ngtcp2_crypto_recv_retry_cb;
  }
  cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
  cb.encrypt = ngtcp2_crypto_encrypt_cb;
  cb.decrypt = ngtcp2_crypto_decrypt_cb;
  cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
  cb.update_key = ngtcp2_crypto_update_key_cb;
  cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
  cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
  cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
  cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
  cb.rand = rand_cb;
  cb.get_new_connection_id = new_cid_cb;
  cb.handshake_completed = QuicConnCallbacks::handshake_completed;
  cb.recv_stream_data = QuicConnCallbacks::recv_stream_data;
  cb.recv_datagram = QuicConnCallbacks::recv_datagram;
  cb.lost_datagram = QuicConnCallbacks::lost_datagram;
  cb.stream_open = QuicConnCallbacks::stream_open;
  return cb;
}

// Fills the local settings and the limits announced to the peer. The stream windows are set for
// both directions because the same function serves both roles: "local" covers streams this side
// opens, "remote" those the peer opens. The datagram frame size is what this side accepts; zero
// tells the peer to send none.
void fill_settings(ngtcp2_settings& s, ngtcp2_transport_params& p, const QuicSettings& q) {
  ngtcp2_settings_default(&s);
  s.initial_ts = now_ts();
  s.cc_algo = NGTCP2_CC_ALGO_BBR;
  s.max_tx_udp_payload_size = kMaxPacketLen;
  ngtcp2_transport_params_default(&p);
  p.initial_max_stream_data_bidi_local = 64 * 1024;
  p.initial_max_stream_data_bidi_remote = 64 * 1024;
  p.initial_max_data = 256 * 1024;
  p.initial_max_streams_bidi = q.max_peer_bidi_streams;
  p.initial_max_streams_uni = q.max_peer_uni_streams;
  p.max_idle_timeout = uint64_t(q.idle_timeout.count()) * NGTCP2_MILLISECONDS;
  p.max_datagram_frame_size = q.max_datagram_frame_len;
}

// Whether the certificate has a DNS name among its subject alternative names.
// GnuTLS matches the host against the common name of one that has none (and
// no address either), which a client must never do.
bool has_dns_alt_name(const gnutls_datum_t& der) {
  gnutls_x509_crt_t crt;
  // A certificate that cannot be read counts as having no DNS name, so verify_server refuses it.
  if (gnutls_x509_crt_init(&crt) != 0) return false;
  bool found = false;
  if (gnutls_x509_crt_import(crt, &der, GNUTLS_X509_FMT_DER) == 0) {
    for (unsigned i = 0; !found; ++i) {
      char name[256];
      size_t len = sizeof name;
      // A name longer than the buffer yields an error instead of its type, so it is passed over
      // and the search goes on with the next index. Other negative results end the loop.
      const int type = gnutls_x509_crt_get_subject_alt_name(crt, i, name, &len, nullptr);
      if (type == GNUTLS_SAN_DNSNAME) found = true;
      else if (type < 0 && type != GNUTLS_E_SHORT_MEMORY_BUFFER) break;  // no more names
    }
  }
  gnutls_x509_crt_deinit(crt);
  return found;
}

// The server's certificate: the chain against the trust store, the host name
// and the TLS server purpose (a certificate only for client authentication is
// refused), the name among the subject alternative names only.
int verify_server(gnutls_session_t session) {
  const auto* ref = static_cast<const ngtcp2_crypto_conn_ref*>(gnutls_session_get_ptr(session));
  const auto* impl = static_cast<const QuicConn::Impl*>(ref->user_data);
  // The size of 0 lets GnuTLS read each value as a null-terminated string. The host name comes
  // from Impl because this runs during the handshake, when the caller's configuration may be gone.
  gnutls_typed_vdata_st checks[2] = {
      {GNUTLS_DT_DNS_HOSTNAME, (unsigned char*)impl->server_name.c_str(), 0},
      {GNUTLS_DT_KEY_PURPOSE_OID, (unsigned char*)GNUTLS_KP_TLS_WWW_SERVER, 0},
  };
  unsigned status = 0;
  // A negative return means the check could not be carried out; a check that ran and rejected the
  // certificate returns 0 and sets bits in status. Both must be tested.
  if (gnutls_certificate_verify_peers(session, checks, 2, &status) < 0) return GNUTLS_E_CERTIFICATE_ERROR;
  unsigned num_certs = 0;
  const gnutls_datum_t* chain = gnutls_certificate_get_peers(session, &num_certs);
  // The order matters: chain[0], the server's own certificate, may be read only once the chain is
  // known to hold one. A nonzero return ends the handshake.
  if (status != 0 || chain == nullptr || num_certs == 0 || !has_dns_alt_name(chain[0])) {
    return GNUTLS_E_CERTIFICATE_VERIFICATION_ERROR;
  }
  return 0;
}

// Credentials, priorities, ALPN and the ngtcp2 hooks of one TLS session.
Status<std::string> setup_tls(QuicConn::Impl& impl, const QuicTlsConfig& tls, bool server) {
  int rv = gnutls_certificate_allocate_credentials(&impl.cred);
  if (rv != 0) return Status<std::string>("tls: " + gnutls_text(rv));
  if (server) {
    const gnutls_datum_t cert{(unsigned char*)tls.cert_pem.data(), unsigned(tls.cert_pem.size())};
    const gnutls_datum_t key{(unsigned char*)tls.key_pem.data(), unsigned(tls.key_pem.size())};
    rv = gnutls_certificate_set_x509_key_mem(impl.cred, &cert, &key, GNUTLS_X509_FMT_PEM);
    if (rv < 0) return Status<std::string>("tls: " + gnutls_text(rv));
  } else if (!tls.trusted_ca_pem.empty()) {
    const gnutls_datum_t ca{(unsigned char*)tls.trusted_ca_pem.data(), unsigned(tls.trusted_ca_pem.size())};
    rv = gnutls_certificate_set_x509_trust_mem(impl.cred, &ca, GNUTLS_X509_FMT_PEM);
    // The call returns the number of certificates loaded. Zero is an error too, since with an
    // empty trust list no server could be verified and the cause would only show later as a failed
    // handshake.
    if (rv <= 0) return Status<std::string>("tls: " + (rv < 0 ? gnutls_text(rv) : std::string("no trusted certificate")));
  } else {
    rv = gnutls_certificate_set_x509_system_trust(impl.cred);
    if (rv < 0) return Status<std::string>("tls: " + gnutls_text(rv));
  }
  // QUIC does not use the TLS EndOfEarlyData message, hence the flag that leaves it out.
  const unsigned flags = (server ? GNUTLS_SERVER : GNUTLS_CLIENT) | GNUTLS_ENABLE_EARLY_DATA |
                         GNUTLS_NO_END_OF_EARLY_DATA;
  rv = gnutls_init(&impl.session, flags);
  if (rv != 0) return Status<std::string>("tls: " + gnutls_text(rv));
  rv = gnutls_priority_set_direct(impl.session, kPriority, nullptr);
  if (rv != 0) return Status<std::string>(std::string("no initial cipher suite found"));
  rv = server ? ngtcp2_crypto_gnutls_configure_server_session(impl.session)
              : ngtcp2_crypto_gnutls_configure_client_session(impl.session);
  if (rv != 0) return Status<std::string>(std::string("tls: QUIC set-up failed"));
  // The ngtcp2 crypto helpers and verify_server both expect an ngtcp2_crypto_conn_ref behind the
  // session pointer. Its address stays fixed because Impl lives on the heap for as long as the
  // connection.
  gnutls_session_set_ptr(impl.session, &impl.ref);
  rv = gnutls_credentials_set(impl.session, GNUTLS_CRD_CERTIFICATE, impl.cred);
  if (rv != 0) return Status<std::string>("tls: " + gnutls_text(rv));
  const gnutls_datum_t alpn{(unsigned char*)kQuicAlpn.data(), unsigned(kQuicAlpn.size())};
  // Mandatory makes the handshake fail when the two sides share no protocol, instead of going on
  // without one.
  rv = gnutls_alpn_set_protocols(impl.session, &alpn, 1, GNUTLS_ALPN_MANDATORY);
  if (rv != 0) return Status<std::string>("tls: " + gnutls_text(rv));
  if (!server) {
    rv = gnutls_server_name_set(impl.session, GNUTLS_NAME_DNS, tls.server_name.data(), tls.server_name.size());
    if (rv != 0) return Status<std::string>("tls: " + gnutls_text(rv));
    // In place of gnutls_session_set_verify_cert2 (host name and server
    // purpose), which has no way to keep the common name out.
    impl.server_name = tls.server_name;
    gnutls_session_set_verify_function(impl.session, verify_server);
  }
  return {};
}

ngtcp2_conn* get_conn(ngtcp2_crypto_conn_ref* ref) {
  return static_cast<QuicConn::Impl*>(ref->user_data)->conn;
}

}  // namespace

// Sends the first handshake packet before it returns, so the sink is called while the caller does
// not yet hold the connection. A success means only that the handshake has begun.
Result<std::shared_ptr<QuicConn>, std::string> QuicConn::client(asio::any_io_executor ex,
                                                                const QuicTlsConfig& tls,
                                                                const QuicSettings& settings,
                                                                udp::endpoint local, udp::endpoint remote,
                                                                PacketSink sink) {
  // Owned by a shared_ptr from the start, because the flush below arms the timer through
  // weak_from_this.
  std::shared_ptr<QuicConn> self(new QuicConn(ex, std::move(sink)));
  Impl& impl = *self->impl_;
  impl.ref = {get_conn, &impl};
  impl.local = local;
  impl.remote = remote;
  impl.settings = settings;
  if (auto st = setup_tls(impl, tls, false); !st) return Unexpected(st.error());
  ngtcp2_cid dcid, scid;
  // The destination id is a random placeholder: the server answers with an id of its own, and
  // ngtcp2 switches to that.
  dcid.datalen = kCidLen;
  fill_random(dcid.data, kCidLen);
  scid.datalen = kCidLen;
  fill_random(scid.data, kCidLen);
  ngtcp2_settings s;
  ngtcp2_transport_params p;
  fill_settings(s, p, settings);
  const ngtcp2_path path{to_addr(impl.local), to_addr(impl.remote), nullptr};
  const ngtcp2_callbacks cb = make_callbacks(false);
  // ngtcp2 keeps the raw pointer to the connection for its callbacks. That holds because the
  // connection owns Impl, whose destructor deletes the ngtcp2 object.
  int rv = ngtcp2_conn_client_new(&impl.conn, &dcid, &scid, &path, NGTCP2_PROTO_VER_V1, &cb, &s, &p,
                                  nullptr, self.get());
  if (rv != 0) return Unexpected(std::string("connect: ") + ngtcp2_strerror(rv));
  // Must come before the flush, as writing the first packet makes TLS produce its ClientHello
  // through this handle.
  ngtcp2_conn_set_tls_native_handle(impl.conn, impl.session);
  // Only the client sends keep-alives. One side is enough: the ping restarts the server's idle
  // timer and its acknowledgement restarts the client's.
  ngtcp2_conn_set_keep_alive_timeout(impl.conn, uint64_t(settings.keep_alive.count()) * NGTCP2_MILLISECONDS);
  self->flush();
  if (self->closed_) return Unexpected("connect: " + self->close_reason_);
  return self;
}

Result<std::shared_ptr<QuicConn>, std::string> QuicConn::server(asio::any_io_executor ex,
                                                                const QuicTlsConfig& tls,
                                                                const QuicSettings& settings,
                                                                udp::endpoint local, udp::endpoint remote,
                                                                ByteSpan first_packet, PacketSink sink) {
  ngtcp2_pkt_hd hd;
  // Tested before anything is allocated, so a stray packet costs little. The header also supplies
  // the client's ids and version needed below.
  if (ngtcp2_accept(&hd, first_packet.data(), first_packet.size()) != 0) {
    return Unexpected(std::string("not an initial packet"));
  }
  std::shared_ptr<QuicConn> self(new QuicConn(ex, std::move(sink)));
  Impl& impl = *self->impl_;
  impl.ref = {get_conn, &impl};
  impl.local = local;
  impl.remote = remote;
  impl.server = true;
  impl.settings = settings;
  if (auto st = setup_tls(impl, tls, true); !st) return Unexpected(st.error());
  ngtcp2_cid scid;
  scid.datalen = kCidLen;
  fill_random(scid.data, kCidLen);
  ngtcp2_settings s;
  ngtcp2_transport_params p;
  fill_settings(s, p, settings);
  // The client checks that this parameter equals the destination id it first sent, and gives up
  // the connection if it does not.
  p.original_dcid = hd.dcid;
  p.stateless_reset_token_present = 1;
  fill_random(p.stateless_reset_token, NGTCP2_STATELESS_RESET_TOKENLEN);
  const ngtcp2_path path{to_addr(impl.local), to_addr(impl.remote), nullptr};
  const ngtcp2_callbacks cb = make_callbacks(true);
  int rv = ngtcp2_conn_server_new(&impl.conn, &hd.scid, &scid, &path, hd.version, &cb, &s, &p, nullptr,
                                  self.get());
  if (rv != 0) return Unexpected(std::string("accept: ") + ngtcp2_strerror(rv));
  ngtcp2_conn_set_tls_native_handle(impl.conn, impl.session);
  // The packet that led to this connection is also its first input: reading it starts the
  // handshake, and the flush that follows sends the answer.
  self->on_packet(remote, first_packet);
  if (self->closed_) return Unexpected("accept: " + self->close_reason_);
  return self;
}

// Copies the ids this side can currently be addressed by. The set changes as ngtcp2 issues new ids
// and retires old ones, so a list kept by the caller goes stale.
std::vector<Bytes> QuicConn::source_ids() const {
  std::vector<Bytes> out;
  if (!impl_->conn) return out;
  std::vector<ngtcp2_cid> cids(ngtcp2_conn_get_num_scid(impl_->conn));
  ngtcp2_conn_get_scid(impl_->conn, cids.data());
  for (const auto& c : cids) out.emplace_back(c.data, c.data + c.datalen);
  return out;
}

void QuicConn::on_packet(const udp::endpoint& from, ByteSpan packet) {
  if (closed_) return;
  const ngtcp2_path path{to_addr(impl_->local), to_addr(from), nullptr};
  ngtcp2_pkt_info pi{};
  const int rv = ngtcp2_conn_read_pkt(impl_->conn, &path, &pi, packet.data(), packet.size(), now_ts());
  if (rv != 0) {
    // The peer has closed, or a close is under way, so no close packet is sent in return. The
    // reason text is copied out with the given length, as it is not null-terminated.
    if (rv == NGTCP2_ERR_DRAINING || rv == NGTCP2_ERR_CLOSING) {
      ngtcp2_connection_close_error err;
      ngtcp2_conn_get_connection_close_error(impl_->conn, &err);
      std::string reason = "closed by peer";
      if (err.reasonlen > 0) {
        reason += ": " + std::string(reinterpret_cast<const char*>(err.reason), err.reasonlen);
      }
      fail(std::move(reason));
      return;
    }
    std::string reason = ngtcp2_strerror(rv);
    if (const uint8_t alert = ngtcp2_conn_get_tls_alert(impl_->conn); alert != 0) {
      reason += " (tls alert " + std::to_string(alert) + ")";
    }
    // Has to come before fail, because close_now does nothing once closed_ is set. The peer gets
    // only the code, while the local reason keeps the detail.
    close_now(NGTCP2_PROTOCOL_VIOLATION, {});
    fail(std::move(reason));
    return;
  }
  ngtcp2_conn_stat stat;
  ngtcp2_conn_get_conn_stat(impl_->conn, &stat);
  // Stored atomically, so the round trip time can be read without touching the ngtcp2 object.
  rtt_ns_.store(int64_t(stat.smoothed_rtt));
  flush();
}

// Zero before the handshake is done, after closing, or when the peer accepts no datagrams. The
// packet size of the path may change during the connection, so a result should not be kept.
size_t QuicConn::max_datagram_len() {
  if (closed_ || !handshake_done_) return 0;
  const ngtcp2_transport_params* params = ngtcp2_conn_get_remote_transport_params(impl_->conn);
  if (!params || params->max_datagram_frame_size == 0) return 0;
  const size_t packet = ngtcp2_conn_get_path_max_tx_udp_payload_size(impl_->conn);
  // With packets of 1200 bytes and 44 bytes of overhead, 1156 remain. If the peer allows frames of
  // 1000, by_frame is 997 and is the smaller limit.
  const size_t by_packet = packet > kDatagramOverhead ? packet - kDatagramOverhead : 0;
  // The frame size limit counts the frame's type byte and length field.
  const uint64_t frame = params->max_datagram_frame_size;
  const size_t by_frame = frame > 3 ? size_t(frame - 3) : 0;
  return std::min(by_packet, by_frame);
}

// Applying the cap is left to the caller: send_datagram does not check it, so the queue can be
// longer than the cap, and the test keeps the unsigned subtraction from wrapping.
size_t QuicConn::datagram_send_buffer_free() const {
  const size_t cap = impl_->settings.datagram_send_buffer_len;
  return impl_->send_queue_len >= cap ? 0 : cap - impl_->send_queue_len;
}

// Before the handshake the limit is 0, so a payload with any bytes is too large, while an empty
// one is queued until the handshake is done. kOk means accepted into the queue, not sent.
DatagramSend QuicConn::send_datagram(ByteSpan payload) {
  if (closed_) return DatagramSend::kFailed;
  if (payload.size() > max_datagram_len()) return DatagramSend::kTooLarge;
  impl_->send_queue.emplace_back(payload.begin(), payload.end());
  impl_->send_queue_len += payload.size();
  flush();
  return closed_ ? DatagramSend::kFailed : DatagramSend::kOk;
}

// Works after closing too, as fail leaves the receive queue alone; what had arrived can still be
// read.
std::optional<Bytes> QuicConn::take_datagram() {
  if (impl_->receive_queue.empty()) return std::nullopt;
  Bytes d = std::move(impl_->receive_queue.front());
  impl_->receive_queue.pop_front();
  impl_->receive_queue_len -= d.size();
  return d;
}

// Once the end was requested, further calls are refused. A client opens the stream on its first
// call, which fails while the peer's limit allows none, as before its transport parameters are
// known.
bool QuicConn::stream_send(ByteSpan data, bool fin) {
  if (closed_ || impl_->stream_fin) return false;
  if (impl_->stream_id < 0) {
    if (impl_->server) return false;  // a server answers on the peer's stream
    if (ngtcp2_conn_open_bidi_stream(impl_->conn, &impl_->stream_id, nullptr) != 0) return false;
  }
  impl_->stream_out.insert(impl_->stream_out.end(), data.begin(), data.end());
  impl_->stream_fin = fin;
  flush();
  return !closed_;
}

Bytes QuicConn::take_stream_data(bool* fin) {
  Bytes out = std::move(impl_->stream_in);
  // A moved-from vector has no guaranteed content, so it is emptied explicitly before more data is
  // added.
  impl_->stream_in.clear();
  // The flag is not reset by taking it: once the peer ended the stream, later calls report it
  // again, with no bytes.
  if (fin) *fin = impl_->stream_in_fin;
  return out;
}

void QuicConn::close(uint64_t app_error_code, std::string_view reason) {
  if (closed_) return;
  close_now(app_error_code, reason);
  fail("closed: " + std::string(reason));
}

// Writes a single close packet and leaves closed_ alone; callers follow it with fail. If ngtcp2
// produces no packet, the connection still ends locally.
void QuicConn::close_now(uint64_t code, std::string_view reason) {
  if (closed_ || !impl_->conn) return;
  if (ngtcp2_conn_is_in_closing_period(impl_->conn) || ngtcp2_conn_is_in_draining_period(impl_->conn)) return;
  ngtcp2_connection_close_error err;
  ngtcp2_connection_close_error_default(&err);
  // The code and empty reason that on_packet passes go out as a transport error. Other closes
  // carry an application code.
  err.type = code == NGTCP2_PROTOCOL_VIOLATION && reason.empty()
                 ? NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_TRANSPORT
                 : NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION;
  err.error_code = code;
  err.reason = reinterpret_cast<uint8_t*>(const_cast<char*>(reason.data()));
  err.reasonlen = reason.size();
  std::array<uint8_t, kMaxPacketLen> buf;
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  ngtcp2_pkt_info pi;
  const auto n = ngtcp2_conn_write_connection_close(impl_->conn, &ps.path, &pi, buf.data(), buf.size(), &err,
                                                    now_ts());
  if (n > 0) impl_->sink(impl_->remote, ByteSpan(buf.data(), size_t(n)));
}

// The first reason wins, as later calls return at once. The flag is set before the wake-ups so
// that a woken task sees the connection closed, and both signals fire so that no task keeps
// waiting for a handshake or data that will not come.
void QuicConn::fail(std::string reason) {
  if (closed_) return;
  closed_ = true;
  close_reason_ = std::move(reason);
  impl_->timer.cancel();
  impl_->send_queue.clear();
  impl_->send_queue_len = 0;
  handshake_wake_.notify();
  receive_wake_.notify();
}

// Writes one packet per pass until ngtcp2 has nothing to send or may not send more. Stream bytes
// go first, datagrams when no stream data is pending, and otherwise whatever ngtcp2 has itself,
// such as acknowledgements.
void QuicConn::flush() {
  if (closed_) return;
  Impl& impl = *impl_;
  std::array<uint8_t, kMaxPacketLen> buf;
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  // Guards against a datagram that never fits: it is dropped after a few packets without it.
  int missed = 0;
  for (;;) {
    ngtcp2_pkt_info pi{};
    ngtcp2_ssize n;
    const ngtcp2_tstamp ts = now_ts();
    const bool stream_pending = impl.stream_id >= 0 && (impl.stream_out_sent < impl.stream_out.size() ||
                                                        (impl.stream_fin && !impl.stream_fin_sent));
    if (stream_pending) {
      ngtcp2_vec v{impl.stream_out.data() + impl.stream_out_sent, impl.stream_out.size() - impl.stream_out_sent};
      ngtcp2_ssize taken = -1;
      // The end flag can be given on each pass: all remaining bytes are offered at once, and
      // ngtcp2 marks the end only in the frame that takes the last of them.
      const uint32_t flags = impl.stream_fin ? NGTCP2_WRITE_STREAM_FLAG_FIN : NGTCP2_WRITE_STREAM_FLAG_NONE;
      n = ngtcp2_conn_writev_stream(impl.conn, &ps.path, &pi, buf.data(), buf.size(), &taken, flags,
                                    impl.stream_id, &v, 1, ts);
      // The stream cannot move now, because of flow control or because its sending side is shut. A
      // packet without stream data is tried instead, so that acknowledgements still get out.
      if (n == NGTCP2_ERR_STREAM_DATA_BLOCKED || n == NGTCP2_ERR_STREAM_SHUT_WR) {
        n = ngtcp2_conn_write_pkt(impl.conn, &ps.path, &pi, buf.data(), buf.size(), ts);
      } else if (taken >= 0) {
        impl.stream_out_sent += size_t(taken);
        if (impl.stream_fin && impl.stream_out_sent == impl.stream_out.size()) impl.stream_fin_sent = true;
      }
    } else if (!impl.send_queue.empty() && handshake_done_) {
      const Bytes& d = impl.send_queue.front();
      ngtcp2_vec v{const_cast<uint8_t*>(d.data()), d.size()};
      int accepted = 0;
      n = ngtcp2_conn_writev_datagram(impl.conn, &ps.path, &pi, buf.data(), buf.size(), &accepted,
                                      NGTCP2_WRITE_DATAGRAM_FLAG_NONE, impl.next_dgram_id, &v, 1, ts);
      if (n == NGTCP2_ERR_INVALID_ARGUMENT) {
        // Larger than the peer takes: dropped here, counted by the caller's size check.
        impl.send_queue_len -= d.size();
        impl.send_queue.pop_front();
        continue;
      }
      if (accepted) {
        ++impl.next_dgram_id;
        sent_.fetch_add(1, std::memory_order_relaxed);
        impl.send_queue_len -= d.size();
        impl.send_queue.pop_front();
        missed = 0;
      } else if (n > 0 && ++missed > 3) {
        impl.send_queue_len -= d.size();
        impl.send_queue.pop_front();
        missed = 0;
      }
    } else {
      n = ngtcp2_conn_write_pkt(impl.conn, &ps.path, &pi, buf.data(), buf.size(), ts);
    }
    if (n < 0) {
      // Other errors only stop this round; the timer is still armed below, so a later flush tries
      // again.
      if (ngtcp2_err_is_fatal(int(n))) {
        fail(std::string("send: ") + ngtcp2_strerror(int(n)));
        return;
      }
      break;
    }
    if (n == 0) break;  // nothing more, or the congestion window is full
    // The span points into the local buffer, which the next pass overwrites, so the sink must send
    // or copy the bytes before it returns.
    impl.sink(impl.remote, ByteSpan(buf.data(), size_t(n)));
  }
  // Tells ngtcp2 that the burst is over, so its pacing can set when the next may start. This
  // precedes arm_timer because that time can be the next deadline.
  ngtcp2_conn_update_pkt_tx_time(impl.conn, now_ts());
  arm_timer();
}

// Setting a new expiry cancels the earlier wait, whose handler then returns on its error code. A
// deadline already past gives a wait of 0, since the unsigned difference would wrap. The weak
// pointer keeps a waiting timer from holding the connection alive.
void QuicConn::arm_timer() {
  const ngtcp2_tstamp expiry = ngtcp2_conn_get_expiry(impl_->conn);
  if (expiry == UINT64_MAX) return;
  const ngtcp2_tstamp now = now_ts();
  const auto wait = std::chrono::nanoseconds(expiry > now ? expiry - now : 0);
  impl_->timer.expires_after(wait);
  impl_->timer.async_wait([weak = weak_from_this()](boost::system::error_code ec) {
    if (ec) return;
    if (auto self = weak.lock()) self->on_timer();
  });
}

void QuicConn::on_timer() {
  if (closed_) return;
  // Handles whatever is due, such as loss detection or the idle limit. The flush afterwards sends
  // the resulting packets and arms the timer again. On an error the connection ends without a
  // close packet.
  const int rv = ngtcp2_conn_handle_expiry(impl_->conn, now_ts());
  if (rv != 0) {
    fail(rv == NGTCP2_ERR_IDLE_CLOSE ? std::string("idle timeout")
         : rv == NGTCP2_ERR_HANDSHAKE_TIMEOUT ? std::string("handshake timeout")
                                              : std::string(ngtcp2_strerror(rv)));
    return;
  }
  flush();
}

int QuicConnCallbacks::handshake_completed(ngtcp2_conn*, void* user_data) {
  QuicConn* self = self_of(user_data);
  if (self->impl_->server) {
    // The relay serves only our protocol; ALPN is mandatory on both sides.
    gnutls_datum_t alpn{};
    if (gnutls_alpn_get_selected_protocol(self->impl_->session, &alpn) != 0 ||
        std::string_view(reinterpret_cast<const char*>(alpn.data), alpn.size) != kQuicAlpn) {
      // Makes the ngtcp2_conn_read_pkt call in on_packet fail, which closes the connection.
      return NGTCP2_ERR_CALLBACK_FAILURE;
    }
  }
  self->handshake_done_ = true;
  self->handshake_wake_.notify();
  return 0;
}

int QuicConnCallbacks::stream_open(ngtcp2_conn*, int64_t stream_id, void* user_data) {
  QuicConn* self = self_of(user_data);
  // A server adopts the first stream the peer opens and answers on it; a client already has its id
  // from opening the stream.
  if (self->impl_->server && self->impl_->stream_id < 0) self->impl_->stream_id = stream_id;
  return 0;
}

int QuicConnCallbacks::recv_stream_data(ngtcp2_conn* conn, uint32_t flags, int64_t stream_id, uint64_t,
                                const uint8_t* data, size_t datalen, void* user_data, void*) {
  QuicConn* self = self_of(user_data);
  if (stream_id == self->impl_->stream_id) {
    self->impl_->stream_in.insert(self->impl_->stream_in.end(), data, data + datalen);
    if (flags & NGTCP2_STREAM_DATA_FLAG_FIN) self->impl_->stream_in_fin = true;
    self->receive_wake_.notify();
  }
  // Credit is returned for streams other than ours too. Their bytes are ignored, but without this
  // they would use up the connection's shared window and stall the stream that matters.
  ngtcp2_conn_extend_max_stream_offset(conn, stream_id, datalen);
  ngtcp2_conn_extend_max_offset(conn, datalen);
  return 0;
}

int QuicConnCallbacks::recv_datagram(ngtcp2_conn*, uint32_t, const uint8_t* data, size_t datalen, void* user_data) {
  QuicConn* self = self_of(user_data);
  QuicConn::Impl& impl = *self->impl_;
  // A full receive buffer drops the newest datagram, as datagrams may be lost anyway.
  if (impl.receive_queue_len + datalen > impl.settings.datagram_receive_buffer_len) return 0;
  impl.receive_queue.emplace_back(data, data + datalen);
  impl.receive_queue_len += datalen;
  self->receive_wake_.notify();
  return 0;
}

// Only counts: the datagram's id is ignored and nothing is sent again.
int QuicConnCallbacks::lost_datagram(ngtcp2_conn*, uint64_t, void* user_data) {
  self_of(user_data)->lost_.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

}  // namespace hv::relay
