// QuicRelayDouble: the QUIC side of a relay on loopback, for integration
// tests of the media path. It accepts QUIC connections with ALPN
// "halvern-media/1" and a certificate from a TestCa, reads the hello line
// {"cid","token","v":1} and answers it with a scripted line ({"ok":true} by
// default; none at all on request), forwards every datagram of an accepted
// connection to the other accepted ones (a NACK so reaches the sharer) with
// the sender's member id written into the media header's peer field, as the
// relay does (and, with `to_websocket`, to the members that have no QUIC
// connection), and sends a relay loss report to each accepted connection at least every
// `idle_every` while nothing else went to it. Faults on request: drop chosen
// datagrams, drop every n-th packet a client sends, go silent, or offer
// datagrams too small for the path.
//
// Runs its own network thread; every method may be called from the test's
// thread. Connections are numbered from 0 in accept order.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "testing/relay/test_ca.h"

namespace hv::testing {

struct QuicRelayDoubleOptions {
  std::vector<std::string> cert_hosts = {"relay1.hv.test", "*.hv.test"};
  TestCa::CertOptions cert_options;
  // The UDP port; 0 picks one. Use the WebSocket double's port number so that
  // relay_test_net's mapping of "host:443" reaches both.
  uint16_t port = 0;
  // The largest DATAGRAM frame accepted from clients; under 1,153 the path's
  // datagrams are smaller than 1,150 bytes.
  uint64_t max_datagram_frame_len = 65535;
  std::chrono::milliseconds idle_every{500};
  // The member id of the client that sent a hello with this "cid", written
  // into the peer field of what it sends. Unset: 101, 102, ... in accept
  // order, as the WebSocket double numbers its connections.
  std::function<uint32_t(const std::string& cid)> member_id;
  // Datagrams are kept in the records; false only counts them, for a run of hours.
  bool keep_datagrams = true;
  // The reports' uplink figure measured, as a relay does, in place of the
  // scripted one: the share of a member's datagrams since its last report
  // that `set_drop` took (1000 when it took all), 0xFFFF when none came.
  bool measure_uplink = false;
  // Given each media datagram forwarded (its peer field stamped) but
  // feedback, with its sender's member id and the member ids of every open
  // accepted connection: a relay carries it to the other members over
  // their WebSocket (RelayDouble::send_media_except).
  std::function<void(const Bytes& datagram, uint32_t from, std::vector<uint32_t> on_quic)> to_websocket;
};

class QuicRelayDouble {
 public:
  struct Connection {
    std::string hello;  // the hello line without its line feed
    bool accepted = false;
    uint32_t member_id = 0;  // set when the hello is read
    bool closed = false;
    std::string close_reason;
    std::vector<Bytes> datagrams;  // datagrams received (dropped ones excluded), in order, as sent (with keep_datagrams)
    size_t num_datagrams = 0;      // the same, kept or not
    uint64_t packets_dropped = 0;
  };

  QuicRelayDouble(const TestCa& ca, QuicRelayDoubleOptions options = {});
  ~QuicRelayDouble();
  QuicRelayDouble(const QuicRelayDouble&) = delete;
  QuicRelayDouble& operator=(const QuicRelayDouble&) = delete;

  uint16_t port() const { return port_; }

  // The reply line for hellos from now on (a line feed is added); nullopt
  // sends none. A reply whose "ok" is true accepts the connection.
  void set_hello_reply(std::optional<std::string> line);
  // While silent, no packet goes out at all: no datagrams (forwarded ones
  // and reports), no acknowledgements, no handshake answers.
  void set_silent(bool silent);
  // Datagrams received that `drop` matches are neither recorded nor forwarded.
  void set_drop(std::function<bool(ByteSpan datagram)> drop);
  // Drops every n-th packet clients send after their hello (0: none).
  void set_packet_loss_every(unsigned n);
  // The loss figures of the idle reports: down, room and up (0xFFFF: none;
  // with measure_uplink, the up figure is the measured one).
  void set_report(uint16_t down_pm, uint16_t room_pm, uint16_t up_pm);

  // Sends `copies` copies of one datagram, back to back in one step of the
  // network thread.
  void send_datagram(size_t conn, Bytes datagram, size_t copies = 1);
  // Closes a connection with an application error.
  void close(size_t conn, std::string reason);

  size_t connection_count() const;
  Connection connection(size_t conn) const;
  // How many datagrams connection `conn` has received, without copying them.
  size_t datagram_count(size_t conn) const;
  // Waits until `pred` holds (checked on each recorded change) or `timeout`.
  bool wait_until(const std::function<bool()>& pred,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  uint16_t port_ = 0;
};

}  // namespace hv::testing
