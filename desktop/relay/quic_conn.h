// QuicConn: one QUIC connection (ngtcp2 with GnuTLS) driven by the relay run
// time's Asio loop, in the client role (the media path) or the server role
// (the relay double). It sends through a packet callback and is fed the
// packets its owner receives, so a client owns its own UDP socket while a
// server shares one. It carries one bidirectional stream (the hello line) and
// unreliable datagrams, with a bounded datagram send buffer in front of the
// congestion controller and a bounded receive queue behind it, and counts the
// datagrams it sent and those ngtcp2 declared lost. [network], except where a
// method says [any]. Public for the relay double's server side; it carries
// Asio, so only the relay's QUIC run, that double and the path's tests include it.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/udp.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/bytes.h"
#include "base/result.h"
#include "desktop/relay/quic_path_state.h"
#include "desktop/relay/src/wake_signal.h"

namespace hv::relay {

inline constexpr std::string_view kQuicAlpn = "halvern-media/1";

struct QuicSettings {
  std::chrono::milliseconds idle_timeout{6000};
  std::chrono::milliseconds keep_alive{1000};
  uint64_t max_peer_bidi_streams = 1;
  uint64_t max_peer_uni_streams = 0;
  size_t datagram_receive_buffer_len = 2 * 1024 * 1024;
  size_t datagram_send_buffer_len = 256 * 1024;
  // The largest DATAGRAM frame this end accepts (a transport parameter).
  uint64_t max_datagram_frame_len = 65535;
};

struct QuicTlsConfig {
  std::string server_name;  // client: the name the certificate must carry
  std::string trusted_ca_pem;  // client: empty uses the system trust store
  std::string cert_pem;        // server only
  std::string key_pem;         // server only
};

enum class DatagramSend { kOk, kTooLarge, kFailed };

class QuicConn final : public QuicConnection, public std::enable_shared_from_this<QuicConn> {
 public:
  using PacketSink = std::function<void(const boost::asio::ip::udp::endpoint& to, ByteSpan packet)>;

  // Starts a client connection to `remote`; the first packets leave at once.
  // Errors: the TLS set-up ("tls: ...") or ngtcp2's refusal ("connect: ...").
  static Result<std::shared_ptr<QuicConn>, std::string> client(
      boost::asio::any_io_executor ex, const QuicTlsConfig& tls, const QuicSettings& settings,
      boost::asio::ip::udp::endpoint local, boost::asio::ip::udp::endpoint remote, PacketSink sink);
  // Accepts a client's first Initial packet (server role).
  static Result<std::shared_ptr<QuicConn>, std::string> server(
      boost::asio::any_io_executor ex, const QuicTlsConfig& tls, const QuicSettings& settings,
      boost::asio::ip::udp::endpoint local, boost::asio::ip::udp::endpoint remote, ByteSpan first_packet,
      PacketSink sink);

  ~QuicConn() override;
  QuicConn(const QuicConn&) = delete;
  QuicConn& operator=(const QuicConn&) = delete;

  // Feeds one received UDP payload.
  void on_packet(const boost::asio::ip::udp::endpoint& from, ByteSpan packet);

  bool handshake_done() const { return handshake_done_; }
  bool closed() const { return closed_; }
  // Why the connection ended; empty while it is open.
  const std::string& close_reason() const { return close_reason_; }
  // The source connection ids (server role: for the owner's routing table).
  std::vector<Bytes> source_ids() const;
  // Latched when the handshake completes or the connection ends.
  WakeSignal& handshake_wake() { return handshake_wake_; }
  // Notified when a datagram, stream data or the end arrives.
  WakeSignal& receive_wake() { return receive_wake_; }

  // The largest datagram payload that can be sent now; 0 when the peer takes none.
  size_t max_datagram_len();
  size_t datagram_send_buffer_free() const;
  // Queues one datagram and sends what the congestion window allows.
  DatagramSend send_datagram(ByteSpan payload);
  // The oldest received datagram, if any.
  std::optional<Bytes> take_datagram();

  // Opens the client's bidirectional stream (or answers on the peer's one)
  // and queues `data`, finishing the sending side when `fin`.
  bool stream_send(ByteSpan data, bool fin);
  // Takes what the stream received so far; `*fin` when its end arrived.
  Bytes take_stream_data(bool* fin);

  // Closes with an application error code and reason; idempotent. [network]
  void close(uint64_t app_error_code, std::string_view reason) override;

  // [any]: the datagrams sent and lost stand for the packet totals, as
  // ngtcp2 counts neither.
  QuicConnectionStats stats() const override {
    return {smoothed_rtt(), datagrams_sent(), datagrams_lost()};
  }
  // [any]: updated on the network thread.
  std::chrono::nanoseconds smoothed_rtt() const { return std::chrono::nanoseconds(rtt_ns_.load()); }
  uint64_t datagrams_sent() const { return sent_.load(); }
  uint64_t datagrams_lost() const { return lost_.load(); }

  struct Impl;

 private:
  friend struct QuicConnCallbacks;
  QuicConn(boost::asio::any_io_executor ex, PacketSink sink);
  void flush();
  void arm_timer();
  void on_timer();
  void fail(std::string reason);
  void close_now(uint64_t code, std::string_view reason);

  std::unique_ptr<Impl> impl_;
  bool handshake_done_ = false;
  bool closed_ = false;
  std::string close_reason_;
  WakeSignal handshake_wake_{WakeSignal::Mode::kLatch};
  WakeSignal receive_wake_;
  std::atomic<int64_t> rtt_ns_{0};
  std::atomic<uint64_t> sent_{0};
  std::atomic<uint64_t> lost_{0};
};

}  // namespace hv::relay
