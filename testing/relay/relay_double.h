// RelayDouble: a relay of the service on loopback, for integration tests of
// relay links (and later of the session engine, the plug-in client and the
// DAW link). TLS with a certificate from a TestCa, WebSocket upgrade at
// "/session/ws". It can refuse the upgrade with any HTTP status, send a
// scripted welcome (or none, or late), answer pings with pongs, send text and
// binary messages, close with any code or drop the connection, go silent and
// stop reading. Binary messages of a member are fanned out to the other open
// members; in a media message (first byte "M") the sender's member id is
// written into the header's peer field, other binaries (the plug-in
// protocol's bare sound frames) pass unchanged. Everything is recorded.
//
// Runs its own network thread; every method may be called from the test's
// thread. Connections are numbered from 0 in accept order; member ids are
// 101, 102, ... in the same order.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "testing/relay/test_ca.h"

namespace hv::testing {

// The plug-in's relay protocol: each member is welcomed with its "peer", the
// "host" (0 for none), "hostEpoch", the "peers" (with the "uid" of its token's
// claims and its "mode"), its "role", "hostLock", "e2e" and, when set, the
// "codec"; "host_request" from a member that may host takes a free role,
// "host_release", "mode" to "recv" and "leave" (or a lost connection) of the
// host free it, each change announced to all by "host" with a rising epoch;
// a listener's "stats" goes to the host with its "peer", the host's "codec"
// to the listeners; "peers" goes to the others on each join and leave. A
// listener is refused "not_allowed", a musician under the lock "host_locked".
struct PluginRelayScript {
  std::string role = "musician";              // of every member ...
  std::map<size_t, std::string> role_by_conn;  // ... unless given by connection number
  bool host_lock = false;
  bool e2e = false;
  std::string codec_label;  // empty: no "codec" in the welcome
  // A host whose connection is lost keeps the role for its token's "uid":
  // its next connection is welcomed as host under the same epoch.
  bool host_kept_on_loss = false;
};

// The relay's end-to-end side in room mode: it takes the members' end-to-end
// control (media messages of kind 11, which are not fanned out) and gives
// each welcome its "e2e" object. Called on the double's network thread only.
class RelayE2eSide {
 public:
  virtual ~RelayE2eSide() = default;
  // Before the member's welcome; `uid` is its token's "uid" claim.
  virtual void joined(uint32_t member, uint64_t uid) = 0;
  virtual void left(uint32_t member) = 0;
  // The JSON text of the "e2e" object of a welcome sent now.
  virtual std::string welcome_object() = 0;
  // One kind-11 media message from `member`: the binary messages to send, to whom.
  virtual std::vector<std::pair<uint32_t, Bytes>> control_from(uint32_t member, ByteSpan message) = 0;
};

struct RelayDoubleOptions {
  // Host names of the relay's certificate.
  std::vector<std::string> cert_hosts = {"relay1.hv.test", "*.hv.test"};
  // Issue the certificate from this CA instead of the one given (untrusted CA tests).
  const TestCa* cert_ca = nullptr;
  // Validity window and usages of the certificate (TestCa::expired() for an expired one).
  std::optional<TestCa::CertOptions> cert_options;
  // A tiny receive buffer, so that a relay that stops reading stalls writers quickly.
  bool small_receive_buffer = false;
  // Room mode: each member is welcomed with the room's state (the first one
  // as host, role "owner"; the others "musician"; the member list), and the
  // member list ({"t":"peers"}) goes to every other member on each join and
  // to all on each leave. The scripted welcome is not used then. A DAW
  // receive link ("mode=recv") is welcomed but is no member and never hosts.
  bool room = false;
  // With room mode: end-to-end rooms. Welcomes carry "e2e", the member list
  // names each member by its token's "uid" claim, kind 11 goes to this side.
  std::shared_ptr<RelayE2eSide> e2e;
  // With room mode: the member list names each member by its token's "uid"
  // claim (as end-to-end rooms do), not by its member number.
  bool room_token_uids = false;
  // The plug-in protocol instead of the scripted welcome.
  std::optional<PluginRelayScript> plugin;
  // Binary messages are kept in the records; false only counts them, for a
  // run of hours (each member sends about fifty a second).
  bool keep_binaries = true;
};

class RelayDouble {
 public:
  struct Connection {
    std::string target;                        // request target, query included
    std::map<std::string, std::string> query;  // decoded query values
    uint32_t member_id = 0;
    bool upgraded = false;
    bool open = false;
    std::vector<std::string> texts;  // text messages received, in order
    std::vector<size_t> binaries_before_text;  // for each text, how many binaries came before it
    std::vector<Bytes> binaries;     // binary messages received, in order (with keep_binaries)
    size_t num_binaries = 0;         // binary messages received, kept or not
    std::vector<uint64_t> binary_arrival_us;  // media_clock_us when the double read each binary
    // The kernel's receive time of each binary's last bytes, on the same clock:
    // its arrival at the relay, without the double's own scheduling delay.
    std::vector<uint64_t> binary_wire_us;
    std::optional<uint16_t> close_code_received;  // the client's close frame
  };

  RelayDouble(const TestCa& ca, RelayDoubleOptions options = {});
  ~RelayDouble();
  RelayDouble(const RelayDouble&) = delete;
  RelayDouble& operator=(const RelayDouble&) = delete;

  uint16_t port() const { return port_; }

  // Script for connections accepted from now on.
  // Refuses upgrades with `status` (0 accepts again); with `times`, only
  // that many, and accepts the ones after them, however soon they come.
  void refuse_upgrade(unsigned status, std::optional<int> times = std::nullopt);
  // The welcome text sent after the upgrade (nullopt: none). By default
  // {"t":"welcome","me":<member id>,"role":"member"}. "$ME" in the text is
  // replaced by the member id.
  void set_welcome(std::optional<std::string> text,
                   std::chrono::milliseconds delay = std::chrono::milliseconds(0));
  void set_answer_pings(bool answer);  // all connections; default true
  void set_reading(bool reading);      // all connections; false stops reading
  // A black hole: while on, nothing is read or written on any connection
  // and new connections get no TLS answer; what was queued goes out after.
  void set_black_hole(bool on);
  // Room mode: whether a member's "rec" goes to everyone, the member too; default true.
  void set_room_confirms_rec(bool confirms);

  // Acting on one connection.
  void send_text(size_t conn, std::string text);
  void send_binary(size_t conn, Bytes bytes);
  // A media message of member `from`, its peer field already stamped, to
  // every open connection of another member not in `skip`: what a relay
  // forwards over the WebSocket of members that have no QUIC path.
  void send_media_except(uint32_t from, std::vector<uint32_t> skip, Bytes bytes);
  // Sends a close frame with `code`; 0 sends one without a code.
  void close(size_t conn, uint16_t code);
  // Closes the TCP connection without a close frame.
  void drop(size_t conn);
  // Sends {"t":"move"} to every open connection, then closes each with 4012.
  void move_all();

  // Records.
  size_t connection_count() const;
  Connection connection(size_t conn) const;
  // The text messages connection `conn` received, in order (without copying its binaries).
  std::vector<std::string> texts(size_t conn) const;
  // Waits until `pred` holds or `timeout`: checked on each recorded change
  // and every `poll` between them, for state that changes elsewhere.
  bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds(10),
                  std::chrono::milliseconds poll = std::chrono::milliseconds(20)) const;
  // Waits for connection `conn` to have received `count` text messages.
  bool wait_texts(size_t conn, size_t count,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // The binary messages connection `conn` has received, without copying them.
  size_t binary_count(size_t conn) const;
  // The member id of the newest open connection whose query's "cid" is
  // `cid`; 0 for none. The QUIC side names a datagram's sender by it.
  uint32_t member_of_cid(const std::string& cid) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  uint16_t port_ = 0;
};

}  // namespace hv::testing
