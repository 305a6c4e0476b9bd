// The relay's text messages and what each does to the client's state.
#include <cstdio>

#include "base/env.h"
#include "base/json_reader.h"
#include "base/mutex.h"
#include "plugin/service/session_client.h"
#include "plugin/service/src/json_number.h"

namespace hv::plugin {
namespace {

// These two limits bound what one message can make us store: at most 16 names of 256 bytes.
constexpr size_t kMaxNames = 16;
constexpr size_t kMaxNameBytes = 256;

// A value of a wrong type: the handling of the message stops there.
struct BadValue {};

const JsonValue* member(const JsonValue& doc, std::string_view key) { return doc.find(key); }

// A number field; a value outside the field takes the default.
template <typename T>
T number(const JsonValue& doc, std::string_view key, bool allowBool = false) {
  const JsonValue* v = member(doc, key);
  if (v == nullptr) return T{};
  if (!isJsonNumber(*v) && !(allowBool && v->kind == JsonValue::Kind::kBool)) throw BadValue{};
  // A peer of 5000000000 does not fit uint32_t and becomes 0, which the handlers read as nobody; a
  // string in its place throws instead.
  return jsonInteger<T>(*v, allowBool).value_or(T{});
}

double real(const JsonValue& doc, std::string_view key) {
  const JsonValue* v = member(doc, key);
  if (v == nullptr) return 0;
  const auto d = jsonDouble(*v);
  if (!d) throw BadValue{};
  return *d;
}

// The fallback is for a missing key only; a value that is not a string throws.
std::string text(const JsonValue& doc, std::string_view key, std::string fallback = "") {
  const JsonValue* v = member(doc, key);
  if (v == nullptr) return fallback;
  if (v->kind != JsonValue::Kind::kString) throw BadValue{};
  return v->text;
}

bool flag(const JsonValue& doc, std::string_view key) {
  const JsonValue* v = member(doc, key);
  if (v == nullptr) return false;
  if (v->kind != JsonValue::Kind::kBool) throw BadValue{};
  return v->boolean;
}

// The pointer leads into the vector, so it is good only until the list changes; callers use it at
// once under stateLock_ or copy from it.
const RelayPeer* findPeer(const std::vector<RelayPeer>& peers, uint32_t peer) {
  for (const auto& p : peers) {
    if (p.peer == peer) return &p;
  }
  return nullptr;
}

bool debugOn() { return env_get("HALVERN_SESSION_DEBUG").has_value(); }

}  // namespace

std::vector<std::string> namesFromJson(const JsonValue* value) {
  std::vector<std::string> names;
  if (value == nullptr || !value->is_array()) return names;
  for (const JsonValue& item : value->items) {
    if (names.size() == kMaxNames) break;
    // Items that are not strings are skipped and do not count toward the limit. The cut is by
    // bytes, not characters.
    if (item.kind == JsonValue::Kind::kString) names.push_back(item.text.substr(0, kMaxNameBytes));
  }
  return names;
}

std::string peerName(const std::vector<RelayPeer>& peers, uint32_t peer) {
  const RelayPeer* p = findPeer(peers, peer);
  return p ? p->name : "";
}

// Builds the list aside, so one bad item throws before the caller's assignment and the previous
// peers stay. A missing or non-array value gives an empty list.
std::vector<RelayPeer> SessionClient::parsePeers(const JsonValue* value) {
  std::vector<RelayPeer> peers;
  if (value == nullptr || !value->is_array()) return peers;
  for (const JsonValue& item : value->items) {
    if (!item.is_object()) throw BadValue{};
    RelayPeer p;
    p.peer = number<uint32_t>(item, "peer", true);
    p.uid = number<uint64_t>(item, "uid");
    p.name = text(item, "name");
    p.mode = text(item, "mode");
    p.host = flag(item, "host");
    peers.push_back(std::move(p));
  }
  return peers;
}

// Sends a message to its handler by "t". Text that is not a JSON object and unknown types are
// ignored, so the relay may add new ones without breaking this client.
void SessionClient::handleText(std::string_view frame) {
  const auto doc = json_read(frame);
  if (!doc || !doc->is_object()) return;
  try {
    const std::string type = text(*doc, "t");
    if (type == "welcome") {
      handleWelcome(*doc);
    } else if (type == "peers") {
      MutexLock lock(stateLock_);
      state_.peers = parsePeers(member(*doc, "peers"));
      // The host message may have come before this list, so the host's name and uid are looked up
      // again.
      const RelayPeer* host = findPeer(state_.peers, state_.hostPeer);
      state_.hostName = host ? host->name : "";
      state_.hostUid = host ? host->uid : 0;
    } else if (type == "host") {
      handleHost(*doc);
    } else if (type == "host_policy") {
      hostLock = flag(*doc, "lock");
    } else if (type == "error") {
      handleError(*doc);
    } else if (type == "pong") {
      const double ts = real(*doc, "ts");
      // A missing "ts" reads as 0 and would give a senseless round trip.
      if (ts > 0) {
        const double sample = nowMs(clock_) - ts;
        MutexLock lock(stateLock_);
        // The first sample is taken whole, later ones count for a fifth: with 50 ms stored, a
        // sample of 100 ms gives 60.
        state_.roundTripMs = state_.roundTripMs > 0 ? 0.8 * state_.roundTripMs + 0.2 * sample : sample;
      }
    } else if (type == "codec") {
      MutexLock lock(stateLock_);
      state_.codecLabel = text(*doc, "label");
    } else if (type == "stats") {
      handleStats(*doc);
    } else if (type == "rec") {
      MutexLock lock(stateLock_);
      state_.recorders = namesFromJson(member(*doc, "names"));
    } else if (type == "move") {
      // Only noted here; the reconnect happens once the socket ends and tearDown sees the flag.
      moving = true;
    }
  } catch (const BadValue&) {
    // What the earlier keys set stays set.
  }
}

// Takes over the relay's view of the session and decides whether to claim the host role. A bad
// value leaves before welcomed is set, so pass() ends such an attempt at the welcome limit.
void SessionClient::handleWelcome(const JsonValue& doc) {
  bool claim = false;
  {
    MutexLock lock(stateLock_);
    state_.myPeer = number<uint32_t>(doc, "peer", true);
    state_.hostPeer = number<uint32_t>(doc, "host", true);
    state_.peers = parsePeers(member(doc, "peers"));
    const RelayPeer* host = findPeer(state_.peers, state_.hostPeer);
    state_.hostName = host ? host->name : "";
    state_.hostUid = host ? host->uid : 0;
    state_.recorders = namesFromJson(member(doc, "rec"));
    state_.state = kConnected;
    state_.status = "Connected";
    state_.role = text(doc, "role", "musician");
    hostLock = flag(doc, "hostLock");
    // Can only switch e2e on, and connect() clears it. A value of another type is ignored instead
    // of stopping the welcome.
    if (const JsonValue* v = member(doc, "e2e"); v && v->kind == JsonValue::Kind::kBool && v->boolean) e2e = true;
    if (const JsonValue* v = member(doc, "codec"); v && v->is_object()) state_.codecLabel = text(*v, "label");
    // Peer 0 means nobody, so the first test keeps a free role from matching an unset myPeer.
    iAmHost = state_.hostPeer != 0 && state_.hostPeer == state_.myPeer;
    // Someone else took the role while we were away, so the wish to reclaim it ends.
    if (state_.hostPeer != 0 && !iAmHost) wantHost = false;
    const bool wasMoved = moved.exchange(false);

    const bool listener = state_.role == "listener";
    const bool mayClaim = !hostLock || state_.role != "musician";
    const bool freeClaim = autoHost && sendMode && mayClaim && state_.hostPeer == 0;
    if (listener) {
      claim = false;
    } else if (wantHost && state_.hostPeer == 0) {
      claim = true;
    } else if (hostRequested && !iAmHost) {
      // A request still unanswered when the link broke is sent again, even if another member hosts
      // now.
      claim = true;
    } else {
      claim = freeClaim && !wasMoved;
    }
    // After a move the previous host gets three to four seconds to reclaim the role.
    if (wasMoved && freeClaim && !listener && !wantHost) {
      // A remainder of 250 sets the claim 3250 ms from now. The random part keeps waiting members
      // from all asking at the same moment; pass() sends the request when the time comes.
      hostRequestAtMs_ = nowMs(clock_) + 3000.0 + double(random_.next_u32() % 1000);
    } else {
      hostRequestAtMs_ = 0;
    }
  }
  hostEpoch = number<uint32_t>(doc, "hostEpoch", true);
  if (debugOn()) {
    const ClientState s = snapshot();
    std::fprintf(stderr, "[client] welcome peer=%u host=%u epoch=%u\n", s.myPeer, s.hostPeer, hostEpoch.load());
  }
  // Reset only here, so that connections which open but never get a welcome keep backing off.
  backoff_.reset();
  // Comes after the state is filled in, because it lets sendBinary accept frames and pass() drain
  // the queue.
  welcomed = true;
  if (claim) sendText(R"({"t":"host_request"})");
  wake();
}

void SessionClient::handleHost(const JsonValue& doc) {
  {
    MutexLock lock(stateLock_);
    state_.hostPeer = number<uint32_t>(doc, "peer", true);
    state_.hostName = text(doc, "name");
    const RelayPeer* host = findPeer(state_.peers, state_.hostPeer);
    state_.hostUid = host ? host->uid : 0;
    // The label described the previous host's stream; it stays empty until a "codec" message
    // comes.
    state_.codecLabel.clear();
    iAmHost = state_.hostPeer != 0 && state_.hostPeer == state_.myPeer;
    // Any host message settles a pending request, whoever got the role.
    hostRequested = false;
    hostRequestOut_ = false;
    // Remembered so that a welcome after a dropped link claims the role back.
    if (iAmHost) wantHost = true;
    if (state_.hostPeer != 0) {
      // The role is taken, so a claim planned after a move is dropped; if it is free, the plan
      // stands.
      hostRequestAtMs_ = 0;
      if (!iAmHost) wantHost = false;
    }
  }
  hostEpoch = number<uint32_t>(doc, "epoch", true);
  if (debugOn()) {
    std::fprintf(stderr, "[client] host peer=%u epoch=%u\n", snapshot().hostPeer, hostEpoch.load());
  }
}

void SessionClient::handleError(const JsonValue& doc) {
  const std::string code = text(doc, "code");
  MutexLock lock(stateLock_);
  if (code == "not_allowed") {
    wantHost = false;
    hostRequested = false;
    state_.status = "Your role in this session is listener: you can listen, not host.";
  } else if (code == "host_locked") {
    // From now on requestHost by a musician sends "host_ask" to the owner instead of a direct
    // request.
    hostLock = true;
    wantHost = false;
    hostRequested = false;
    hostRequestAtMs_ = 0;
    state_.status = "The owner decides who hosts. Press I host to ask them.";
  }
}

// Fills a local report first, so a bad value throws before the callback sees anything. The
// callback runs without stateLock_ held and may therefore call snapshot().
void SessionClient::handleStats(const JsonValue& doc) {
  ReceiverReport r;
  r.peer = number<uint32_t>(doc, "peer", true);
  r.bufMs = real(doc, "bufMs");
  r.loss = real(doc, "loss");
  r.rebuf = number<int64_t>(doc, "rebuf");
  r.catchup = number<int64_t>(doc, "catchup");
  // Stamped with our own clock on arrival, not with a time from the message.
  r.atMs = nowMs(clock_);
  if (onReport_) onReport_(r);
}

}  // namespace hv::plugin
