/*
 * Serves TLS WebSocket connections on loopback from one io thread. accept_loop() starts a
 * session() per socket, which does the handshakes, gives the connection its index and member id,
 * records the request, refuses or accepts it, sends the welcome and then reads until the link
 * ends. A writer() beside it drains that connection's queue. Incoming messages are recorded first,
 * then fanned out or handled by the room or plug-in rules, which answer through push(). Live
 * connections belong to the io thread, so calls from the test are posted there; records and the
 * settings changed at run time are shared under a mutex.
 */
#include "testing/relay/relay_double.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "base/encoding.h"
#include "base/json.h"
#include "base/media_clock.h"
#include "base/thread_name.h"
#include "testing/relay/src/stamped_socket.h"

namespace hv::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using asio::awaitable;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

// Failures come back as values, so each step of a session decides for itself whether to go on.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
using Ws = websocket::stream<beast::ssl_stream<StampedSocket>, false>;

// Splits at "&", then at the first "=": "?mode=recv&x&a=b=c" gives mode "recv", x "" and a "b=c".
// A repeated key keeps its last value.
std::map<std::string, std::string> parse_query(std::string_view target) {
  std::map<std::string, std::string> out;
  const size_t q = target.find('?');
  if (q == std::string_view::npos) return out;
  std::string_view rest = target.substr(q + 1);
  while (!rest.empty()) {
    const size_t amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    const size_t eq = pair.find('=');
    const std::string key(pair.substr(0, eq));
    const std::string value(eq == std::string_view::npos ? "" : pair.substr(eq + 1));
    // A value that cannot be unescaped is kept as it came.
    out[key] = url_unescape(value).value_or(value);
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return out;
}

// Closes and drops travel in the same queue as messages, so whatever was pushed before them is
// written first.
struct Outgoing {
  enum class Kind { kText, kBinary, kClose, kDrop } kind;
  std::string data;
  uint16_t code = 0;
};

}  // namespace

// One accepted connection, used only on the io thread. Reader, writer and a delayed welcome each
// hold a shared pointer, since any of them may be the last to finish.
struct LiveConn {
  explicit LiveConn(Ws w) : ws(std::move(w)), signal(ws.get_executor()) {}
  Ws ws;
  // Serves as a wake-up call for the writer rather than a clock: cancelling it ends the writer's
  // wait.
  asio::steady_timer signal;
  std::deque<Outgoing> out;
  // Position of this connection in `records`, which outlives the connection.
  size_t index = 0;
  uint32_t member_id = 0;
  bool closed = false;
  // The plug-in protocol.
  uint64_t uid = 0;
  std::string mode;
  std::string role;
  std::string ver;  // the program version its link gave ("&ver="), told to the room
};

namespace {

// The "uid" of a session token's claims (base64url JSON before the first "."), else 0.
uint64_t claims_uid(const std::string& token) {
  // A token without a dot is decoded whole.
  const auto claims = base64url_decode(token.substr(0, token.find('.')));
  if (!claims) return 0;
  const auto doc = json_parse(std::string_view(reinterpret_cast<const char*>(claims->data()), claims->size()));
  // A uid given as a string or a negative number yields 0, the same as no uid at all.
  if (!doc || !doc->is_object() || !doc->contains("uid") || !(*doc)["uid"].is_number_unsigned()) return 0;
  return (*doc)["uid"].get<uint64_t>();
}

}  // namespace

struct RelayDouble::Impl {
  asio::io_context io;
  asio::ssl::context ssl{asio::ssl::context::tls_server};
  tcp::acceptor acceptor{io};
  std::thread thread;

  // Guards the records and the settings the test may change while the thread runs. It is not held
  // while a coroutine is suspended or while a message is queued.
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  std::vector<Connection> records;
  unsigned refuse_status = 0;
  std::optional<int> refusals_left;  // of refuse_status, when counted
  // $ME is replaced by the member id when the welcome is sent; until then the text is not valid
  // JSON.
  std::optional<std::string> welcome = std::string(R"({"me":$ME,"role":"member","t":"welcome"})");
  std::chrono::milliseconds welcome_delay{0};
  bool answer_pings = true;
  bool reading = true;
  bool black_hole = false;
  bool keep_binaries = true;
  bool room = false;
  bool room_confirms_rec = true;
  std::shared_ptr<RelayE2eSide> e2e;
  bool room_token_uids = false;  // with e2e: always
  uint32_t room_host = 0;                        // io thread only
  std::optional<PluginRelayScript> plugin;
  uint32_t plugin_host = 0;  // io thread only
  uint32_t host_epoch = 0;   // io thread only
  uint64_t held_host_uid = 0;  // io thread only: the lost host's, while kept
  // Holds accepted connections only, in the order their upgrades finished, and loses each one when
  // its reader ends.
  std::vector<std::shared_ptr<LiveConn>> live;  // io thread only

  // A session's DAW receive link ("mode=recv") listens in on the room
  // without being one of its members.
  static bool room_listener(const LiveConn& c) { return c.mode == "recv"; }

  // The room's member list, in joining order.
  nlohmann::json room_peers() const {
    nlohmann::json peers = nlohmann::json::array();
    for (const auto& c : live) {
      if (c->closed || room_listener(*c)) continue;
      const bool host = c->member_id == room_host;
      peers.push_back({{"peer", c->member_id},
                       {"uid", room_token_uids ? c->uid : c->member_id},
                       {"conn", c->index},
                       {"name", "Member " + std::to_string(c->member_id)},
                       {"role", host ? "owner" : "musician"},
                       {"host", host},
                       {"muted", false},
                       {"talk", true}});
      // The key is left out, not sent empty, when the link gave no version.
      if (!c->ver.empty()) peers.back()["ver"] = c->ver;
    }
    return peers;
  }
  std::string room_welcome(const LiveConn& c) {
    // Welcoming a member can also make it host: the first non-listener to arrive while there is
    // none. This comes before the peer list is built, so that the list already shows the new host.
    if (room_host == 0 && !room_listener(c)) room_host = c.member_id;
    const bool host = c.member_id == room_host;
    nlohmann::json w{{"t", "welcome"},
                     {"peer", c.member_id},
                     {"conn", c.index},
                     {"role", host ? "owner" : "musician"},
                     {"host", room_host},
                     {"talk", true},
                     {"peers", room_peers()}};
    if (e2e) w["e2e"] = nlohmann::json::parse(e2e->welcome_object());
    return json_compact(w);
  }
  void room_announce(const std::shared_ptr<LiveConn>& except) {
    // Built once for all receivers. The newcomer is left out because its welcome carries the same
    // list, and listeners are not told.
    const std::string text = json_compact(nlohmann::json{{"t", "peers"}, {"peers", room_peers()}});
    for (auto& c : live)
      if (c != except && !c->closed && !room_listener(*c)) push(c, {Outgoing::Kind::kText, text, 0});
  }

  // Room mode's share and control, as the room relays them: the host's
  // "screen" and "cursor" go to the others; a member's control request goes
  // to the host (and "control_request_sent" back); the host's grant, revoke
  // and a holder giving back go to everyone as "control"; a member's "rec"
  // goes to everyone, the member too, with who it is; a viewer's receive
  // report ("rx_stats") and keyframe ask ("kf_request") go to the host, the
  // report with the viewer's "peer".
  uint32_t room_control_holder = 0;  // io thread only
  std::shared_ptr<LiveConn> room_member(uint32_t id) const {
    // Ids start at 101, so looking up 0, meaning nobody, finds no one.
    for (auto& c : live)
      if (c->member_id == id && !c->closed && !room_listener(*c)) return c;
    return nullptr;
  }
  void room_set_control(uint32_t holder) {
    // Holder 0 means control is free and is announced with an empty name. The message goes to
    // every open connection, receive links included.
    room_control_holder = holder;
    const std::string name = holder == 0 ? "" : "Member " + std::to_string(holder);
    plugin_to_others(nullptr, {{"t", "control"}, {"peer", holder}, {"name", name}});
  }
  void room_text(const std::shared_ptr<LiveConn>& c, const std::string& text) {
    auto doc = json_parse(text);
    // Indexing the mutable document adds a null "t" when it is missing, so such a message simply
    // fails the string test.
    if (!doc || !doc->is_object() || !(*doc)["t"].is_string()) return;
    const nlohmann::json& msg = *doc;
    const std::string t = msg["t"];
    const bool hosting = c->member_id == room_host;
    const std::shared_ptr<LiveConn> host = room_member(room_host);
    // A missing or malformed "peer" becomes 0, which matches no member, so the branches that need
    // a target do nothing.
    const uint32_t peer = msg.contains("peer") && msg["peer"].is_number_unsigned() ? msg["peer"].get<uint32_t>() : 0;
    if ((t == "screen" || t == "cursor") && hosting) {
      plugin_to_others(c, msg);
    } else if (t == "control_request" && !hosting && host) {
      // When member 102 asks host 101, the host gets peer 102 and member 102 gets the
      // confirmation. Without a host neither is sent.
      plugin_send(host, {{"t", "control_request"}, {"peer", c->member_id}, {"name", "Member " + std::to_string(c->member_id)}});
      plugin_send(c, {{"t", "control_request_sent"}, {"ttl", 60}});
    } else if (t == "control_cancel" && !hosting && host) {
      plugin_send(host, {{"t", "control_request_cancel"}, {"peer", c->member_id}});
    } else if (t == "control_deny" && hosting) {
      if (auto to = room_member(peer)) plugin_send(to, {{"t", "control_denied"}, {"name", "Member " + std::to_string(room_host)}});
    } else if (t == "control_grant" && hosting && room_member(peer)) {
      // Control passes only to a member that is still connected; a grant replaces the current
      // holder without a revoke first.
      room_set_control(peer);
    } else if (t == "control_revoke" && (hosting || c->member_id == room_control_holder) && room_control_holder != 0) {
      // Reached only while someone holds control, so a repeated revoke sends nothing.
      room_set_control(0);
    } else if (t == "rx_stats" && !hosting && host) {
      // The message is const here, so the sender's id is stamped into a copy, replacing any "peer"
      // the client wrote.
      nlohmann::json report = msg;
      report["peer"] = c->member_id;
      plugin_send(host, report);
    } else if (t == "kf_request" && !hosting && host) {
      plugin_send(host, msg);
    } else if (t == "rec" && msg["on"].is_boolean() && confirms_rec()) {
      plugin_to_others(nullptr, {{"t", "rec"}, {"peer", c->member_id}, {"uid", room_token_uids ? c->uid : c->member_id},
                                 {"name", "Member " + std::to_string(c->member_id)}, {"on", msg["on"]}});
    }
  }

  bool confirms_rec() {
    // Returns a copy taken under the lock, so the caller can queue messages without holding it.
    std::lock_guard lock(mu);
    return room_confirms_rec;
  }
  bool in_black_hole() {
    std::lock_guard lock(mu);
    return black_hole;
  }

  nlohmann::json plugin_peers() const {
    nlohmann::json peers = nlohmann::json::array();
    for (const auto& c : live) {
      // Unlike the room's list, this one includes every open connection, whatever its mode.
      if (c->closed) continue;
      peers.push_back({{"peer", c->member_id},
                       {"uid", c->uid},
                       {"name", "Member " + std::to_string(c->member_id)},
                       {"mode", c->mode},
                       {"host", c->member_id == plugin_host}});
    }
    return peers;
  }
  // Changes no state, unlike room_welcome(): any change of host must be made before this is
  // called.
  std::string plugin_welcome(const LiveConn& c) const {
    nlohmann::json w{{"t", "welcome"},       {"peer", c.member_id},         {"host", plugin_host},
                     {"hostEpoch", host_epoch}, {"peers", plugin_peers()}, {"role", c.role},
                     {"hostLock", plugin->host_lock}, {"e2e", plugin->e2e}};
    if (!plugin->codec_label.empty()) w["codec"] = {{"label", plugin->codec_label}};
    return json_compact(w);
  }
  void plugin_send(const std::shared_ptr<LiveConn>& to, const nlohmann::json& msg) {
    push(to, {Outgoing::Kind::kText, json_compact(msg), 0});
  }
  void plugin_to_others(const std::shared_ptr<LiveConn>& except, const nlohmann::json& msg) {
    for (auto& c : live)
      if (c != except && !c->closed) plugin_send(c, msg);
  }
  void plugin_set_host(uint32_t host) {
    plugin_host = host;
    // The epoch rises on every change, losing the host included: a first claim by 101 gives epoch
    // 1, and its release gives epoch 2 with peer 0 and an empty name.
    ++host_epoch;
    const std::string name = host == 0 ? "" : "Member " + std::to_string(host);
    plugin_to_others(nullptr, {{"t", "host"}, {"peer", host}, {"name", name}, {"epoch", host_epoch}});
  }
  void plugin_text(const std::shared_ptr<LiveConn>& c, const std::string& text) {
    auto doc = json_parse(text);
    if (!doc || !doc->is_object() || !(*doc)["t"].is_string()) return;
    nlohmann::json& msg = *doc;
    const std::string t = msg["t"];
    const bool hosting = plugin_host == c->member_id;
    // Refusals by role are answered with an error even when there is already a host. A permitted
    // request that comes too late gets no answer.
    if (t == "host_request") {
      if (c->role == "listener") return plugin_send(c, {{"t", "error"}, {"code", "not_allowed"}});
      if (plugin->host_lock && c->role == "musician") return plugin_send(c, {{"t", "error"}, {"code", "host_locked"}});
      // As the relay does: the host is the session's source, so only a
      // member in Send mode gets the role; a request in Receive is dropped.
      if (plugin_host == 0 && c->mode == "send") plugin_set_host(c->member_id);
    } else if (t == "host_release" || t == "leave") {
      if (hosting) plugin_set_host(0);
    } else if (t == "mode" && msg["mode"].is_string()) {
      c->mode = msg["mode"];
      // The role is given up before the peer list goes out, so the list no longer marks this
      // member as host.
      if (hosting && c->mode != "send") plugin_set_host(0);
      plugin_to_others(c, {{"t", "peers"}, {"peers", plugin_peers()}});
    } else if (t == "stats" && !hosting) {
      // The report is stamped with its sender and goes to the host alone; with no host it reaches
      // nobody.
      msg["peer"] = c->member_id;
      for (auto& h : live)
        if (h->member_id == plugin_host && !h->closed) plugin_send(h, msg);
    } else if (t == "codec" && hosting) {
      plugin_to_others(c, msg);
    }
  }

  // Runs `f` under `mu`, then wakes waiting tests after unlocking, so they do not wake only to
  // block on the mutex. `f` must not lock it again.
  template <class F>
  void record(F&& f) {
    {
      std::lock_guard lock(mu);
      f();
    }
    cv.notify_all();
  }

  // The one way to send, callable on the io thread only. If the writer is busy with a write, the
  // cancel has no effect, and the writer finds the new item when it looks at the queue again.
  void push(const std::shared_ptr<LiveConn>& c, Outgoing o) {
    c->out.push_back(std::move(o));
    c->signal.cancel();
  }

  // The only coroutine that writes messages to this stream after the upgrade. WebSocket streams
  // allow one write at a time, so others must queue through push().
  awaitable<void> writer(std::shared_ptr<LiveConn> c) {
    for (;;) {
      // The wait's result is ignored: a cancel only means look again, and the loop checks the
      // queue and the closed flag itself.
      while (c->out.empty() && !c->closed) {
        c->signal.expires_at(asio::steady_timer::time_point::max());
        co_await c->signal.async_wait(kTuple);
      }
      if (c->closed) co_return;
      // During a black hole items stay queued and go out in order afterwards.
      while (in_black_hole() && !c->closed) {
        asio::steady_timer poll(io, std::chrono::milliseconds(10));
        co_await poll.async_wait(kTuple);
      }
      if (c->closed) co_return;
      // Taken out of the queue first, so this frame owns the bytes while the write is suspended
      // and push() adds more.
      Outgoing o = std::move(c->out.front());
      c->out.pop_front();
      error_code ec;
      switch (o.kind) {
        case Outgoing::Kind::kText:
        case Outgoing::Kind::kBinary: {
          c->ws.text(o.kind == Outgoing::Kind::kText);
          std::tie(ec, std::ignore) = co_await c->ws.async_write(asio::buffer(o.data), kTuple);
          break;
        }
        case Outgoing::Kind::kClose: {
          websocket::close_reason reason;
          // Code 0 leaves the reason unset, which sends a close frame without a code.
          if (o.code != 0) reason.code = o.code;
          std::tie(ec) = co_await c->ws.async_close(reason, kTuple);
          break;
        }
        case Outgoing::Kind::kDrop:
          // FIN before the close: unread bytes would turn a bare close into a
          // reset, and the link then names a different reason.
          beast::get_lowest_layer(c->ws).socket().shutdown(asio::socket_base::shutdown_both, ec);
          beast::get_lowest_layer(c->ws).socket().close(ec);
          // Shutdown and close may both succeed, so an error is set by hand to take the exit below
          // that marks the connection closed.
          ec = asio::error::operation_aborted;
          break;
      }
      if (ec) {
        c->closed = true;
        co_return;
      }
    }
  }

  void fan_out(const std::shared_ptr<LiveConn>& from, std::string bytes) {
    if (e2e && bytes.size() >= 20 && bytes[0] == 'M' && bytes[2] == 11) {
      const Bytes message(bytes.begin(), bytes.end());
      // The side object gets the message and names each receiver and its bytes. The original
      // message is not passed on.
      for (auto& [to, out] : e2e->control_from(from->member_id, message)) {
        for (auto& c : live)
          if (c->member_id == to && !c->closed) push(c, {Outgoing::Kind::kBinary, std::string(out.begin(), out.end()), 0});
      }
      return;
    }
    // Only a media message ("M") carries the source peer; a bare sound frame
    // of the plug-in protocol passes unchanged (its bytes 4-7 are the stream id).
    if (bytes.size() >= 20 && bytes[0] == 'M') {
      // Overwrites whatever the client put there, lowest byte first: member 101 becomes 65 00 00
      // 00.
      const uint32_t id = from->member_id;
      for (int i = 0; i < 4; ++i) bytes[4 + i] = char((id >> (8 * i)) & 0xFF);
    }
    for (auto& c : live) {
      // Room listeners receive binaries as well, though they are missing from the member list.
      if (c != from && !c->closed) push(c, {Outgoing::Kind::kBinary, bytes, 0});
    }
  }

  awaitable<void> session(tcp::socket socket) {
    auto c = std::make_shared<LiveConn>(Ws(StampedSocket(std::move(socket)), ssl));
    // Inside a black hole the kernel completes the TCP handshake, but no TLS answer comes.
    while (in_black_hole()) {
      asio::steady_timer poll(io, std::chrono::milliseconds(10));
      co_await poll.async_wait(kTuple);
    }
    // A client that stalls in the TLS or HTTP handshake is dropped.
    asio::steady_timer limit(io, std::chrono::seconds(10));
    // Closing the socket makes the pending handshake or read fail, which ends the session. Holding
    // `c` keeps the stream alive until the handler has run.
    limit.async_wait([c](error_code ec) {
      if (!ec) beast::get_lowest_layer(c->ws).socket().close(ec);
    });
    auto [hec] = co_await c->ws.next_layer().async_handshake(asio::ssl::stream_base::server, kTuple);
    if (hec) co_return;
    beast::flat_buffer buffer;
    http::request<http::string_body> req;
    auto [rec, rn] = co_await http::async_read(c->ws.next_layer(), buffer, req, kTuple);
    if (rec) co_return;
    // From here on a quiet connection may stay open without limit.
    limit.cancel();
    const std::string target(req.target());
    unsigned refuse;
    std::optional<std::string> welcome;
    std::chrono::milliseconds delay;
    {
      std::lock_guard lock(mu);
      // The index is the position the record will take below. Nothing between here and that
      // push_back suspends, so another session cannot claim the same one. Connections that fail
      // before a full request get no index. The third request has index 2 and member id 103.
      c->index = records.size();
      c->member_id = uint32_t(101 + c->index);
      refuse = refuse_status;
      // With two refusals counted, the first leaves 1 and the second leaves 0 and switches
      // refusing off. The second is still refused, since `refuse` holds the copy.
      if (refuse != 0 && refusals_left && --*refusals_left == 0) refuse_status = 0;
      welcome = this->welcome;
      delay = welcome_delay;
    }
    // Relays serve both forms: the service hands out "/session/ws", links dial "/session/media".
    const std::string path = target.substr(0, target.find('?'));
    const bool path_ok = path == "/session/ws" || path == "/session/media";
    // A scripted status wins over the 404 for an unknown path.
    if (!path_ok && refuse == 0) refuse = 404;
    const auto query = parse_query(target);
    if (room_token_uids) c->uid = claims_uid(query.count("token") ? query.at("token") : "");
    if (room) {
      c->mode = query.count("mode") ? query.at("mode") : "";
      c->ver = query.count("ver") ? query.at("ver") : "";
    }
    if (plugin) {
      c->uid = claims_uid(query.count("token") ? query.at("token") : "");
      c->mode = query.count("mode") ? query.at("mode") : "";
      // A role scripted for this connection's index wins over the common one.
      const auto role = plugin->role_by_conn.find(c->index);
      c->role = role != plugin->role_by_conn.end() ? role->second : plugin->role;
    }
    // Refused requests are recorded too, with `upgraded` false, so tests can count attempts.
    record([&] {
      Connection rec;
      rec.target = target;
      rec.query = query;
      rec.member_id = c->member_id;
      rec.upgraded = refuse == 0 && websocket::is_upgrade(req);
      records.push_back(std::move(rec));
    });
    if (refuse != 0 || !websocket::is_upgrade(req)) {
      // Without a scripted status, a request that is not a WebSocket upgrade gets 400.
      http::response<http::string_body> res{http::status(refuse ? refuse : 400), req.version()};
      res.set(http::field::content_type, "text/plain");
      res.body() = "refused";
      res.prepare_payload();
      co_await http::async_write(c->ws.next_layer(), res, kTuple);
      // Ends TLS properly, so the client can tell a complete answer from a cut one.
      co_await c->ws.next_layer().async_shutdown(kTuple);
      co_return;
    }
    auto [aec] = co_await c->ws.async_accept(req, kTuple);
    if (aec) co_return;
    // Added before the welcome is built, so the member finds itself in the peer list it receives.
    live.push_back(c);
    // Open once the connection takes messages from the test.
    record([&] { records[c->index].open = true; });
    asio::co_spawn(io, writer(c), asio::detached);
    // Comes before the room's welcome, which embeds this object's own part.
    if (e2e) e2e->joined(c->member_id, c->uid);
    // Room and plug-in modes build their own welcome and send it at once, in place of the scripted
    // text and delay.
    if (room) {
      welcome = room_welcome(*c);
      delay = std::chrono::milliseconds(0);
    }
    if (plugin) {
      // A lost host that returns with the same uid takes the role back under its new member id. If
      // uid 7 left as 101 and returns as 103, the others learn that 103 is host with the epoch
      // unchanged. This precedes the welcome, which names the host.
      if (held_host_uid != 0 && c->uid == held_host_uid) {
        held_host_uid = 0;
        plugin_host = c->member_id;
        plugin_to_others(c, {{"t", "host"}, {"peer", plugin_host}, {"name", "Member " + std::to_string(plugin_host)},
                             {"epoch", host_epoch}});
      }
      welcome = plugin_welcome(*c);
      delay = std::chrono::milliseconds(0);
    }
    if (welcome) {
      std::string text = *welcome;
      // Only the first $ME is replaced; a text without one is sent as it is.
      if (const size_t at = text.find("$ME"); at != std::string::npos) {
        text.replace(at, 3, std::to_string(c->member_id));
      }
      if (delay.count() > 0) {
        // The handler holds the timer's own pointer, since a timer destroyed with this scope would
        // cancel the wait.
        auto timer = std::make_shared<asio::steady_timer>(io, delay);
        timer->async_wait([this, c, timer, text](error_code ec) {
          if (!ec) push(c, {Outgoing::Kind::kText, text, 0});
        });
      } else {
        push(c, {Outgoing::Kind::kText, text, 0});
      }
    }
    if (room && !room_listener(*c)) room_announce(c);
    if (plugin) plugin_to_others(c, {{"t", "peers"}, {"peers", plugin_peers()}});
    // The session stays here for the life of the link. Every way out of the reader leads to the
    // clean-up below.
    co_await reader(c);
    // Set before the cancel, so the woken writer sees it and stops instead of waiting again.
    c->closed = true;
    c->signal.cancel();
    record([&] { records[c->index].open = false; });
    // Removed before the announcements below, so the lists they carry no longer contain this
    // member.
    std::erase(live, c);
    if (e2e) e2e->left(c->member_id);
    if (room) {
      // The role stays empty until someone new joins; members already in the room do not inherit
      // it.
      if (c->member_id == room_host) room_host = 0;
      room_announce(nullptr);
    }
    if (plugin) {
      if (c->member_id == plugin_host) {
        // While the role is kept, plugin_host still holds the old id, so no one is told of a
        // change and other members' requests find it taken. A host with uid 0 could not be
        // recognised on return, so its role is given up.
        if (plugin->host_kept_on_loss && c->uid != 0) {
          held_host_uid = c->uid;
        } else {
          plugin_set_host(0);
        }
      }
      plugin_to_others(nullptr, {{"t", "peers"}, {"peers", plugin_peers()}});
    }
  }

  awaitable<void> reader(std::shared_ptr<LiveConn> c) {
    beast::flat_buffer buffer;
    for (;;) {
      for (;;) {
        bool go;
        {
          // Checked before each read. While paused, data stays in the socket, and the client
          // sooner or later feels the full TCP window.
          std::lock_guard lock(mu);
          go = reading && !black_hole;
        }
        // A connection the writer has closed leaves the pause, and the read below then fails and
        // ends the session.
        if (go || c->closed) break;
        asio::steady_timer poll(io, std::chrono::milliseconds(10));
        co_await poll.async_wait(kTuple);
      }
      // Reads append to the buffer, so without this each message would carry the ones before it.
      buffer.clear();
      auto [ec, n] = co_await c->ws.async_read(buffer, kTuple);
      // The close frame counts even when the TLS shutdown after it fails.
      if (ec == websocket::error::closed || (ec && c->ws.reason().code != websocket::close_code::none)) {
        const uint16_t code = c->ws.reason().code;
        record([&] { records[c->index].close_code_received = code; });
        co_return;
      }
      // The link ended without a close frame, so no code is recorded.
      if (ec) co_return;
      std::string data = beast::buffers_to_string(buffer.cdata());
      if (c->ws.got_text()) {
        bool pong = false;
        nlohmann::json reply;
        // The pong returns the ping's "ts" unchanged, or null if it had none.
        if (auto v = json_parse(data); v && v->is_object() && v->value("t", "") == "ping") {
          std::lock_guard lock(mu);
          if (answer_pings) {
            reply = {{"t", "pong"}, {"ts", v->contains("ts") ? (*v)["ts"] : nullptr}};
            pong = true;
          }
        }
        record([&] {
          records[c->index].texts.push_back(data);
          // Keeps the order between texts and binaries: after two binaries and a text, the entry
          // for that text is 2.
          records[c->index].binaries_before_text.push_back(records[c->index].num_binaries);
        });
        if (pong) push(c, {Outgoing::Kind::kText, json_compact(reply), 0});
        // The plug-in rules see pings as well; the room rules see only those left unanswered.
        if (plugin) plugin_text(c, data);
        else if (room && !pong) room_text(c, data);
      } else {
        // Both times are taken before the lock, so waiting for a test that holds it does not shift
        // them.
        const uint64_t arrival_us = media_clock_us();
        const uint64_t wire_us = beast::get_lowest_layer(c->ws).last_receive_us();
        record([&] {
          Connection& rec = records[c->index];
          ++rec.num_binaries;
          // Leaves only the lambda: the message is still counted above and fanned out below.
          if (!keep_binaries) return;
          rec.binaries.push_back(Bytes(data.begin(), data.end()));
          rec.binary_arrival_us.push_back(arrival_us);
          rec.binary_wire_us.push_back(wire_us);
        });
        // Comes last because it gives the bytes away, and after the record so a receiver cannot
        // react to a message that is not recorded yet.
        fan_out(c, std::move(data));
      }
    }
  }

  awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(kTuple);
      if (ec) co_return;
      // As a media relay does: a fanned-out picture's last segment must not
      // wait for the viewer's delayed acknowledgement.
      error_code nodelay_ec;
      socket.set_option(tcp::no_delay(true), nodelay_ec);
      // Each session runs by itself, so a client that stalls in its handshake does not hold up the
      // next one.
      asio::co_spawn(io, session(std::move(socket)), asio::detached);
    }
  }

  // Posts `f` to the io thread and returns without waiting. An index that is not live, because it
  // was refused, has ended or is not open yet, is skipped silently. Calls from one thread keep
  // their order.
  template <class F>
  void on_conn(size_t index, F&& f) {
    asio::post(io, [this, index, f = std::forward<F>(f)]() mutable {
      for (auto& c : live) {
        if (c->index == index) return f(c);
      }
    });
  }
};

RelayDouble::RelayDouble(const TestCa& ca, RelayDoubleOptions options) : impl_(std::make_unique<Impl>()) {
  // A separate issuer gives the relay a certificate that a client trusting only `ca` rejects.
  const TestCa& issuer = options.cert_ca ? *options.cert_ca : ca;
  const ServerCert cert = issuer.issue(options.cert_hosts, options.cert_options.value_or(TestCa::CertOptions{}));
  impl_->ssl.use_certificate_chain(asio::buffer(cert.cert_pem));
  impl_->ssl.use_private_key(asio::buffer(cert.key_pem), asio::ssl::context::pem);
  const tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.set_option(asio::socket_base::reuse_address(true));
  // Must be set on the listening socket before listen(), since accepted connections inherit it and
  // TCP settles its window scale in the handshake.
  if (options.small_receive_buffer) {
    impl_->acceptor.set_option(asio::socket_base::receive_buffer_size(4096));
  }
  impl_->room = options.room;
  // The side object counts only in room mode, and with it uids are taken from the tokens even if
  // the option is off. These fields are written before the thread starts and so need no lock.
  impl_->e2e = options.room ? options.e2e : nullptr;
  impl_->room_token_uids = options.room && (options.room_token_uids || options.e2e);
  impl_->plugin = options.plugin;
  impl_->keep_binaries = options.keep_binaries;
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  port_ = impl_->acceptor.local_endpoint().port();
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([impl = impl_.get()] {
    set_current_thread_name("hv-relay-dbl");
    impl->io.run();
  });
}

RelayDouble::~RelayDouble() {
  asio::post(impl_->io, [impl = impl_.get()] {
    error_code ec;
    impl->acceptor.close(ec);
    for (auto& c : impl->live) beast::get_lowest_layer(c->ws).socket().close(ec);
  });
  // Does not wait for the posted close to run. Coroutines still suspended are destroyed with the
  // io_context, after the join.
  impl_->io.stop();
  impl_->thread.join();
}

void RelayDouble::refuse_upgrade(unsigned status, std::optional<int> times) {
  std::lock_guard lock(impl_->mu);
  // A count of 0 or less switches refusing off; without a count it lasts until the next call.
  impl_->refuse_status = times && *times <= 0 ? 0 : status;
  impl_->refusals_left = times;
}

void RelayDouble::set_welcome(std::optional<std::string> text, std::chrono::milliseconds delay) {
  std::lock_guard lock(impl_->mu);
  impl_->welcome = std::move(text);
  impl_->welcome_delay = delay;
}

void RelayDouble::set_answer_pings(bool answer) {
  std::lock_guard lock(impl_->mu);
  impl_->answer_pings = answer;
}

void RelayDouble::set_room_confirms_rec(bool confirms) {
  std::lock_guard lock(impl_->mu);
  impl_->room_confirms_rec = confirms;
}

// Takes effect before the next read: one already waiting still delivers its message.
void RelayDouble::set_reading(bool reading) {
  std::lock_guard lock(impl_->mu);
  impl_->reading = reading;
}

// Also holds queued closes and drops, since the writer stops before taking its next item, and
// stalls new connections before TLS.
void RelayDouble::set_black_hole(bool on) {
  std::lock_guard lock(impl_->mu);
  impl_->black_hole = on;
}

void RelayDouble::send_text(size_t conn, std::string text) {
  impl_->on_conn(conn, [impl = impl_.get(), text = std::move(text)](auto& c) {
    impl->push(c, {Outgoing::Kind::kText, text, 0});
  });
}

void RelayDouble::send_binary(size_t conn, Bytes bytes) {
  impl_->on_conn(conn, [impl = impl_.get(), data = std::string(bytes.begin(), bytes.end())](auto& c) {
    impl->push(c, {Outgoing::Kind::kBinary, data, 0});
  });
}

void RelayDouble::send_media_except(uint32_t from, std::vector<uint32_t> skip, Bytes bytes) {
  asio::post(impl_->io, [impl = impl_.get(), from, skip = std::move(skip),
                         data = std::string(bytes.begin(), bytes.end())] {
    for (auto& c : impl->live) {
      // Members in `skip` are left out, which lets a caller name those it has already served
      // another way.
      if (c->closed || c->member_id == from || std::ranges::find(skip, c->member_id) != skip.end()) continue;
      impl->push(c, {Outgoing::Kind::kBinary, data, 0});
    }
  });
}

// The close waits behind messages already queued, so earlier sends arrive first.
void RelayDouble::close(size_t conn, uint16_t code) {
  impl_->on_conn(conn, [impl = impl_.get(), code](auto& c) {
    impl->push(c, {Outgoing::Kind::kClose, {}, code});
  });
}

void RelayDouble::drop(size_t conn) {
  impl_->on_conn(conn, [impl = impl_.get()](auto& c) { impl->push(c, {Outgoing::Kind::kDrop, {}, 0}); });
}

void RelayDouble::move_all() {
  asio::post(impl_->io, [impl = impl_.get()] {
    for (auto& c : impl->live) {
      if (c->closed) continue;
      // Both go through the queue, so each client reads the "move" text before the close with
      // 4012.
      impl->push(c, {Outgoing::Kind::kText, R"({"t":"move"})", 0});
      impl->push(c, {Outgoing::Kind::kClose, {}, 4012});
    }
  });
}

size_t RelayDouble::connection_count() const {
  std::lock_guard lock(impl_->mu);
  return impl_->records.size();
}

RelayDouble::Connection RelayDouble::connection(size_t conn) const {
  std::lock_guard lock(impl_->mu);
  // Returns a copy, so the caller can inspect it while the link goes on; an unknown index gives an
  // empty record.
  return conn < impl_->records.size() ? impl_->records[conn] : Connection{};
}

std::vector<std::string> RelayDouble::texts(size_t conn) const {
  std::lock_guard lock(impl_->mu);
  return conn < impl_->records.size() ? impl_->records[conn].texts : std::vector<std::string>{};
}

size_t RelayDouble::binary_count(size_t conn) const {
  std::lock_guard lock(impl_->mu);
  return conn < impl_->records.size() ? impl_->records[conn].num_binaries : 0;
}

uint32_t RelayDouble::member_of_cid(const std::string& cid) const {
  std::lock_guard lock(impl_->mu);
  // Searched from the newest: if a client left as 101 and came back as 103 with the same cid, the
  // result is 103. Closed links do not count, and 0 means none is open.
  for (auto rec = impl_->records.rbegin(); rec != impl_->records.rend(); ++rec) {
    const auto it = rec->query.find("cid");
    if (rec->open && it != rec->query.end() && it->second == cid) return rec->member_id;
  }
  return 0;
}

bool RelayDouble::wait_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout,
                             std::chrono::milliseconds poll) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock lock(impl_->mu);
  for (;;) {
    // `pred` usually calls accessors that lock `mu`, so it must run unlocked. A change that lands
    // between the check and the wait is noticed after at most one `poll`.
    lock.unlock();
    const bool done = pred();
    lock.lock();
    if (done) return true;
    if (impl_->cv.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() + poll)) ==
            std::cv_status::timeout &&
        std::chrono::steady_clock::now() >= deadline) {
      lock.unlock();
      // One last check, so a change that arrived just at the deadline still counts.
      return pred();
    }
  }
}

bool RelayDouble::wait_texts(size_t conn, size_t count, std::chrono::milliseconds timeout) const {
  // Counts every text received, pings included, since texts are recorded before they are
  // interpreted.
  return wait_until([&] { return connection(conn).texts.size() >= count; }, timeout);
}

}  // namespace hv::testing
