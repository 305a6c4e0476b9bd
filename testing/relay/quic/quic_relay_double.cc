/*
 * Runs QUIC server connections over one UDP socket on one network thread. receive() hands each
 * packet to on_packet(), which finds or creates the peer and calls serve(); that reads the hello,
 * then drains datagrams into forward(), while idle_tick() sends reports on a timer. Peers, faults
 * and the reply line belong to the network thread, so setters post their change through run() and
 * wait for it. Records are what the test's thread reads, under a mutex. Peers and records grow
 * together and keep their order, so one index names the same connection in both.
 */
#include "testing/relay/quic/quic_relay_double.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <nlohmann/json.hpp>

#include <array>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

#include "base/byte_writer.h"
#include "base/json.h"
#include "desktop/records/media_header.h"
#include "desktop/relay/quic_conn.h"

namespace hv::testing {

namespace asio = boost::asio;
using udp = asio::ip::udp;
using relay::QuicConn;

struct QuicRelayDouble::Impl {
  struct Peer {
    udp::endpoint remote;
    std::shared_ptr<QuicConn> conn;
    Bytes hello_in;
    bool hello_seen = false;
    bool accepted = false;
    uint32_t member_id = 0;
    uint64_t packets_after_hello = 0;
    // Starts at the clock's epoch, so the first report is normally due on the first tick after
    // acceptance.
    std::chrono::steady_clock::time_point last_sent{};
    // Datagrams from this member since its last report, and those of them dropped.
    uint64_t uplink_datagrams = 0;
    uint64_t uplink_dropped = 0;
  };

  explicit Impl(const QuicRelayDoubleOptions& o) : options(o), socket(io), idle_timer(io) {}

  QuicRelayDoubleOptions options;
  asio::io_context io{1};
  // Keeps the loop alive with nothing pending; otherwise run() could wait for a thread that has
  // already ended.
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  udp::socket socket;
  asio::steady_timer idle_timer;
  relay::QuicTlsConfig tls;
  // One receive is pending at a time, so one buffer and one sender endpoint are enough.
  // on_packet() must be done with both before receive() starts again.
  std::array<uint8_t, 65536> buffer;
  udp::endpoint from;
  udp::endpoint local;
  std::thread thread;

  // [network] only.
  std::vector<Peer> peers;
  std::optional<std::string> hello_reply = std::string(R"({"ok":true})");
  bool silent = false;
  std::function<bool(ByteSpan)> drop;
  unsigned loss_every = 0;
  uint16_t report[3] = {0, 0, 0xFFFF};

  // Records, shared with the test's thread.
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  std::vector<Connection> records;

  // `f` runs with `mu` held, so it must not call anything that locks it again.
  template <class F>
  void record(size_t i, F&& f) {
    {
      std::lock_guard lock(mu);
      f(records[i]);
    }
    cv.notify_all();
  }

  // Runs `f` on the network thread and waits for it.
  template <class F>
  void run(F&& f) {
    // Capturing by reference works because the caller stays here until `f` has run. A callback on
    // the network thread, such as `drop`, must not come through here: it would wait for itself.
    std::promise<void> done;
    asio::post(io, [&] {
      f();
      done.set_value();
    });
    done.get_future().wait();
  }

  void receive() {
    socket.async_receive_from(asio::buffer(buffer), from, [this](boost::system::error_code ec, size_t n) {
      if (ec || !socket.is_open()) return;  // closed by the destructor
      on_packet(ByteSpan(buffer.data(), n));
      receive();
    });
  }

  relay::QuicConn::PacketSink sink() {
    return [this](const udp::endpoint& to, ByteSpan packet) {
      // Silence acts on outgoing packets only; incoming ones are still processed and recorded.
      if (silent) return;
      boost::system::error_code ec;
      socket.send_to(asio::buffer(packet.data(), packet.size()), to, 0, ec);
    };
  }

  void on_packet(ByteSpan packet) {
    // A client's next connection may come from the port of one that ended:
    // a relay routes by connection id, so an ended peer never takes it.
    size_t i = 0;
    while (i < peers.size() && (peers[i].remote != from || peers[i].conn->closed())) ++i;
    if (i == peers.size()) {
      relay::QuicSettings settings;
      settings.max_datagram_frame_len = options.max_datagram_frame_len;
      auto conn = QuicConn::server(io.get_executor(), tls, settings, local, from, packet, sink());
      if (!conn) return;  // not a connection's first packet
      // Growing the vector moves the peers, so code passes an index on rather than a Peer
      // reference across this point.
      peers.push_back(Peer{from, *conn});
      {
        std::lock_guard lock(mu);
        records.emplace_back();
      }
      cv.notify_all();
    } else {
      Peer& p = peers[i];
      // Dropped packets count too: with 3, the 3rd, 6th and 9th packets after the hello are lost.
      // At 0 the counter stands still.
      if (p.hello_seen && loss_every > 0 && ++p.packets_after_hello % loss_every == 0) {
        record(i, [](Connection& c) { ++c.packets_dropped; });
        return;
      }
      p.conn->on_packet(from, packet);
    }
    serve(i);
  }

  // Reads what connection `i` received: the hello, then datagrams.
  void serve(size_t i) {
    Peer& p = peers[i];
    if (!p.hello_seen) {
      bool fin = false;
      Bytes chunk = p.conn->take_stream_data(&fin);
      // The hello may arrive in pieces, so they are collected until a line feed or the end of the
      // stream; in the latter case the whole input is the line.
      p.hello_in.insert(p.hello_in.end(), chunk.begin(), chunk.end());
      const auto lf = std::find(p.hello_in.begin(), p.hello_in.end(), uint8_t('\n'));
      if (lf != p.hello_in.end() || fin) {
        p.hello_seen = true;
        std::string line(p.hello_in.begin(), lf);
        p.member_id = member_id_of(i, line);
        record(i, [&](Connection& c) {
          c.hello = line;
          c.member_id = p.member_id;
        });
        // Without a reply the peer stays unaccepted for good, since its hello is not read again:
        // its datagrams are recorded but not forwarded.
        if (hello_reply) {
          p.conn->stream_send(as_bytes(*hello_reply + "\n"), true);
          auto v = json_parse(*hello_reply);
          p.accepted = v && v->is_object() && v->contains("ok") && (*v)["ok"] == true;
          record(i, [&](Connection& c) { c.accepted = p.accepted; });
        }
      }
    }
    // Runs before the hello as well, so early datagrams are recorded. The uplink count comes
    // before the drop test, as the loss figure needs both totals.
    while (auto d = p.conn->take_datagram()) {
      ++p.uplink_datagrams;
      if (drop && drop(*d)) {
        ++p.uplink_dropped;
        continue;
      }
      if (p.accepted) forward(i, *d);
      record(i, [&](Connection& c) {
        ++c.num_datagrams;
        if (options.keep_datagrams) c.datagrams.push_back(*d);
      });
    }
    if (p.conn->closed()) {
      record(i, [&](Connection& c) {
        // serve() comes by again on each tick; the first close reason is kept.
        if (!c.closed) {
          c.closed = true;
          c.close_reason = p.conn->close_reason();
        }
      });
    }
  }

  uint32_t member_id_of(size_t i, const std::string& hello) const {
    // Without a callback the third connection, index 2, becomes member 103. With one, a hello that
    // has no string "cid" is passed on as an empty string.
    if (!options.member_id) return uint32_t(101 + i);
    auto v = json_parse(hello);
    const bool has_cid = v && v->is_object() && v->contains("cid") && (*v)["cid"].is_string();
    return options.member_id(has_cid ? (*v)["cid"].get<std::string>() : std::string());
  }

  void send_to(Peer& p, ByteSpan d) {
    // A datagram held back does not count as sent, so a report is due soon after silence ends.
    if (silent || p.conn->closed()) return;
    p.conn->send_datagram(d);
    p.last_sent = std::chrono::steady_clock::now();
  }

  void forward(size_t from_peer, const Bytes& d) {
    const uint32_t from = peers[from_peer].member_id;
    Bytes stamped = d;
    if (d.size() >= records::kMediaHeaderLen) {
      // The id goes into bytes 4 to 7, lowest byte first: member 300 becomes 2C 01 00 00.
      // Datagrams shorter than a media header pass unchanged.
      for (int b = 0; b < 4; ++b) stamped[4 + b] = uint8_t(from >> (8 * b));
    }
    std::vector<uint32_t> on_quic;
    for (size_t j = 0; j < peers.size(); ++j) {
      if (!peers[j].accepted || peers[j].conn->closed()) continue;
      // The sender's own id is listed too; only the sending skips it.
      on_quic.push_back(peers[j].member_id);
      if (j != from_peer) send_to(peers[j], stamped);
    }
    // Feedback travels only as datagrams; a silent side hands on nothing.
    if (options.to_websocket && !silent && d.size() >= records::kMediaHeaderLen && d[0] == records::kMediaMagic &&
        d[2] != uint8_t(records::MediaKind::kFeedback)) {
      options.to_websocket(stamped, from, std::move(on_quic));
    }
  }

  uint16_t uplink_loss_pm(Peer& p) const {
    if (!options.measure_uplink) return report[2];
    // Reading the counters resets them, so each report covers its own interval. With 3 of 40
    // dropped the result is 75; with none seen it is 0xFFFF, which differs from a loss of 0.
    const uint64_t seen = std::exchange(p.uplink_datagrams, 0), dropped = std::exchange(p.uplink_dropped, 0);
    return seen == 0 ? uint16_t(0xFFFF) : uint16_t(dropped * 1000 / seen);
  }

  Bytes relay_report(Peer& p) const {
    records::MediaHeader h;
    h.kind = records::MediaKind::kFeedback;
    Bytes out;
    records::media_header_write(h, out);
    ByteWriter w(out);
    w.write_u8(3);
    w.write_u16_le(0);
    w.write_u16_le(report[0]);
    w.write_u16_le(report[1]);
    w.write_u16_le(uplink_loss_pm(p));
    return out;
  }

  void idle_tick() {
    const auto now = std::chrono::steady_clock::now();
    for (Peer& p : peers) {
      if (p.accepted && now - p.last_sent >= options.idle_every) send_to(p, relay_report(p));
    }
    // A connection that closes without a packet arriving gets its record here.
    for (size_t i = 0; i < peers.size(); ++i) serve(i);
    // At 500 ms the tick comes every 125 ms, which bounds how late a due report is noticed.
    idle_timer.expires_after(options.idle_every / 4);
    idle_timer.async_wait([this](boost::system::error_code ec) {
      if (!ec) idle_tick();
    });
  }
};

QuicRelayDouble::QuicRelayDouble(const TestCa& ca, QuicRelayDoubleOptions options)
    : impl_(std::make_unique<Impl>(options)) {
  const ServerCert cert = ca.issue(options.cert_hosts, options.cert_options);
  impl_->tls.cert_pem = cert.cert_pem;
  impl_->tls.key_pem = cert.key_pem;
  impl_->socket.open(udp::v4());
  impl_->socket.bind(udp::endpoint(asio::ip::address_v4::loopback(), options.port));
  impl_->local = impl_->socket.local_endpoint();
  port_ = impl_->local.port();
  // The first receive and tick are set up on this thread, which needs no lock because the network
  // thread does not exist yet.
  impl_->receive();
  impl_->idle_tick();
  impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

QuicRelayDouble::~QuicRelayDouble() {
  // Peers are destroyed on the thread that uses them, while the socket object their sink refers to
  // still exists.
  impl_->run([impl = impl_.get()] {
    impl->idle_timer.cancel();
    boost::system::error_code ec;
    impl->socket.close(ec);
    impl->peers.clear();
  });
  impl_->work.reset();
  impl_->io.stop();
  impl_->thread.join();
}

void QuicRelayDouble::set_hello_reply(std::optional<std::string> line) {
  impl_->run([&] { impl_->hello_reply = std::move(line); });
}

void QuicRelayDouble::set_silent(bool silent) {
  impl_->run([&] { impl_->silent = silent; });
}

void QuicRelayDouble::set_drop(std::function<bool(ByteSpan)> drop) {
  impl_->run([&] { impl_->drop = std::move(drop); });
}

void QuicRelayDouble::set_packet_loss_every(unsigned n) {
  impl_->run([&] { impl_->loss_every = n; });
}

void QuicRelayDouble::set_report(uint16_t down_pm, uint16_t room_pm, uint16_t up_pm) {
  // All three change in one step, so a report never mixes old and new figures.
  impl_->run([&] {
    impl_->report[0] = down_pm;
    impl_->report[1] = room_pm;
    impl_->report[2] = up_pm;
  });
}

void QuicRelayDouble::send_datagram(size_t conn, Bytes datagram, size_t copies) {
  impl_->run([&] {
    // An unknown index is ignored. The peer need not be accepted, so datagrams can be sent ahead
    // of the reply.
    if (conn >= impl_->peers.size()) return;
    for (size_t i = 0; i < copies; ++i) impl_->send_to(impl_->peers[conn], datagram);
  });
}

void QuicRelayDouble::close(size_t conn, std::string reason) {
  impl_->run([&] {
    if (conn >= impl_->peers.size()) return;
    impl_->peers[conn].conn->close(0, reason);
    // Records the close now if the connection already counts as closed, without waiting for a
    // tick.
    impl_->serve(conn);
  });
}

size_t QuicRelayDouble::connection_count() const {
  std::lock_guard lock(impl_->mu);
  return impl_->records.size();
}

QuicRelayDouble::Connection QuicRelayDouble::connection(size_t conn) const {
  std::lock_guard lock(impl_->mu);
  return conn < impl_->records.size() ? impl_->records[conn] : Connection{};
}

size_t QuicRelayDouble::datagram_count(size_t conn) const {
  std::lock_guard lock(impl_->mu);
  return conn < impl_->records.size() ? impl_->records[conn].num_datagrams : 0;
}

bool QuicRelayDouble::wait_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // `pred` runs without the lock, since it usually calls accessors that take it. A change
    // between this check and the wait is caught by the 20 ms step: a 50 ms timeout checks at about
    // 0, 20, 40 and 50 ms.
    if (pred()) return true;
    std::unique_lock lock(impl_->mu);
    const auto step = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(20));
    impl_->cv.wait_until(lock, step);
    if (std::chrono::steady_clock::now() >= deadline) {
      lock.unlock();
      return pred();
    }
  }
}

}  // namespace hv::testing
