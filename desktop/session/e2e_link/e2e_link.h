// E2eLink: one session's end-to-end protection as the session engine sees it.
// On each relay welcome it decides whether the session must be protected and
// whether it can be (service keys, ticket, statement, pinned sessions, the
// relay's "e2e" object), starts the room and feeds it the relay's control
// traffic and presence; it seals outgoing and opens incoming voice, opens the
// DAW frames plug-ins sealed, carries application data as private room
// messages, gives the interface its end-to-end state, and, as the watch
// link's WatchHub, hands the DAW keys to the plug-ins that watch them. Its thread
// "hv-e2e-poll" makes every blocking service call (tickets, statements,
// removal reports). [any]: one mutex guards the room and the mutable fields;
// no service call or relay send happens under it.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/clock.h"
#include "base/mutex.h"
#include "base/random.h"
#include "desktop/e2e/room.h"
#include "desktop/e2e/service_hooks.h"
#include "desktop/e2e/watch/watch_hub.h"
#include "desktop/session/ports/e2e_link.h"

namespace hv::e2e {

using session::E2eView;

enum class E2eLinkState : uint8_t {
  kUndecided = 255,       // not welcomed yet: "joining"
  kNoServiceKeys = 0,     // protection required, no key to check tickets: "refused"
  kBadTicket = 1,         // protection required, no acceptable ticket or no room from it: "refused"
  kRelayUnsupported = 2,  // protection required, the relay speaks no "e2e": "refused"
  kNoDeviceKey = 3,       // protection required, this computer holds no device key: "refused"
  kPlain = 4,             // not required: media passes unchanged, "off"
  kEncrypted = 5,         // the room runs
};

// How the refresh thread waits between passes; pause returns false once the
// link is closed. The program's pacer waits on a condition variable; tests
// drive a fake clock.
class RefreshPacer {
 public:
  virtual ~RefreshPacer() = default;
  virtual bool pause(Clock::Duration d) = 0;  // [refresh thread]
  virtual void stop() = 0;                    // [any]
};
std::shared_ptr<RefreshPacer> steady_refresh_pacer();

struct E2eLinkParams {
  std::string sid;
  std::string app;  // this program's version text, shown to the others
  std::filesystem::path data_dir;  // holds "e2e-pins.json" and "e2e-breadcrumb.json"
  std::shared_ptr<E2eServiceHooks> hooks;
  uint64_t ticket_uid = 0;
  DeviceId device_id{};
  Secret32 device_seed;
  // False when the credential store kept no device key: the link then lets
  // nothing through in a session that requires protection, and stays plain
  // in one that does not.
  bool has_device_key = true;
  uint32_t room_cap = 16;
  bool door = false;
  Clock* clock = nullptr;    // the system clock when none
  Random* random = nullptr;  // the system's when none
  std::shared_ptr<RefreshPacer> pacer;  // steady_refresh_pacer() when none
};

// A released DAW frame waiting for the next call of e2e_link_open_frame.
struct PendingDawFrame {
  Bytes header;  // the 24 sound-frame header bytes
  Bytes body;
};

// A DAW plug-in watching the keys over the watch link.
struct LinkWatcher {
  uint64_t id = 0;
  StatementSender statements;
  std::vector<std::pair<uint64_t, uint16_t>> streams;  // (epoch, inst), at most 2, oldest first
  Clock::TimePoint last_verdict{};
  std::array<uint8_t, 32> last_digest{};  // SHA-256 of the last statement queued
  std::set<uint32_t> verdict_kids;        // at most 64
  bool send_mode = false;
};

// What the link and its refresh thread hand each other, without the link's lock.
struct LinkChannels {
  Mutex mu;
  std::deque<ReportRemoved> removals GUARDED_BY(mu);
  std::deque<std::pair<int, std::string>> refresh GUARDED_BY(mu);  // (0 ticket / 1 statement, text)
  bool closed GUARDED_BY(mu) = false;
};

class E2eLink final : public session::E2eLink, public WatchHub {
 public:
  E2eLink(E2eLinkParams params, SiteKeys service_keys);
  ~E2eLink() override;

  // The session engine's port.
  std::vector<Bytes> join(const nlohmann::json& welcome,
                          const std::vector<std::pair<uint32_t, int64_t>>& members) override;
  session::E2eInbound control_in(Bytes message) override;
  std::vector<Bytes> poll() override;
  E2eView ui_state() override;
  std::vector<Bytes> send_app_message(bool recording) override;
  void set_present(const std::vector<std::pair<uint32_t, int64_t>>& members) override;
  std::optional<Bytes> seal_frame(ByteSpan message) override;
  std::optional<Bytes> forward_app_message(ByteSpan data) override;
  std::vector<Bytes> open_frame(ByteSpan frame, int64_t sender_uid) override;
  bool is_plain() override;
  void close() override;
  bool broadcast_live() override;

  // The watch link's hub.
  std::optional<WatcherRegistration> register_watcher(bool send_mode, std::string_view sid) override;
  void watcher_message(uint64_t watcher_id, const JsonValue& message) override;
  void unregister_watcher(uint64_t watcher_id) override;
  void plugin_version(std::string_view version, bool send_mode) override;

  // Set at creation.
  const std::string sid;
  const std::string app;
  const std::filesystem::path data_dir;
  const SiteKeys service_keys;
  const std::shared_ptr<E2eServiceHooks> hooks;
  const DeviceId device_id;
  const Secret32 device_seed;
  const bool has_device_key;
  const uint32_t room_cap;
  const bool door;
  Clock& clock;
  Random& random;
  const std::shared_ptr<LinkChannels> channels;
  const std::shared_ptr<RefreshPacer> pacer;
  std::atomic<uint64_t> ticket_uid;

  Mutex mu;
  std::optional<E2eRoom> room GUARDED_BY(mu);
  E2eLinkState state GUARDED_BY(mu) = E2eLinkState::kUndecided;
  std::string warning GUARDED_BY(mu);
  std::vector<PendingDawFrame> pending_daw GUARDED_BY(mu);
  std::string plugin_note GUARDED_BY(mu);
  std::map<uint32_t, int64_t> present GUARDED_BY(mu);
  uint64_t daw_ok GUARDED_BY(mu) = 0;
  uint64_t daw_dropped GUARDED_BY(mu) = 0;
  int64_t last_daw_uid GUARDED_BY(mu) = 0;
  std::vector<LinkWatcher> watchers GUARDED_BY(mu);
  uint64_t next_watcher_id GUARDED_BY(mu) = 1;
  bool closed GUARDED_BY(mu) = false;

 private:
  friend std::shared_ptr<E2eLink> e2e_link_new(E2eLinkParams params, SiteKeys service_keys);
  std::thread refresh_;
};

// Creates the link in `Undecided` and starts its refresh thread.
std::shared_ptr<E2eLink> e2e_link_new(E2eLinkParams params, SiteKeys service_keys);

// Joining (on every relay welcome): the relay messages to send, class Data.
std::vector<Bytes> e2e_link_join(E2eLink& link, const nlohmann::json& welcome,
                                 const std::vector<std::pair<uint32_t, int64_t>>& present);
bool e2e_link_is_plain(E2eLink& link);
E2eLinkState e2e_link_state(E2eLink& link);
// Ends the link at session stop: the refresh thread stops at once, every
// watcher's channel closes (its connection sends "wipe" and ends), and the
// room goes with its secrets; every later call lets nothing through.
void e2e_link_close(E2eLink& link);

// Traffic from the relay and the room.
session::E2eInbound e2e_link_control_in(E2eLink& link, ByteSpan message);
// Carries out the room's outputs: relay messages to send, in order; opened
// application data and released voice go to `deliver` when given.
std::vector<Bytes> e2e_link_flush(E2eLink& link, RoomOutputs outputs, std::vector<Bytes>* deliver,
                                  uint32_t source_peer);
std::string_view e2e_alert_text(uint8_t code);
void e2e_link_set_present(E2eLink& link, const std::vector<std::pair<uint32_t, int64_t>>& members);
// A received sealed voice message opened, flag bit 1 cleared; nothing when
// the sender isn't present or the room refuses it.
std::optional<Bytes> e2e_link_open_media(E2eLink& link, ByteSpan header, ByteSpan payload);

// Sealing and opening.
std::optional<Bytes> e2e_link_seal_frame(E2eLink& link, ByteSpan message);
std::vector<Bytes> e2e_link_open_frame(E2eLink& link, ByteSpan frame, int64_t sender_uid);
std::optional<Bytes> e2e_link_forward_app_message(E2eLink& link, ByteSpan payload);
std::vector<Bytes> e2e_link_announce_recording(E2eLink& link, bool on);
// Whether the room's verified statement names a live broadcast (the program
// mix then goes out); no while there is no verified statement.
bool e2e_link_broadcast_live(E2eLink& link);

// The periodic work and the refresh thread.
std::vector<Bytes> e2e_link_poll(E2eLink& link);
bool e2e_link_wants_refresh(E2eLink& link);
struct RefreshThreadState {
  // Not owned: the link's destructor closes its channels and joins the
  // thread before anything of it goes, so the thread never holds the last
  // reference (which would have it join itself).
  E2eLink* link = nullptr;
  std::shared_ptr<E2eServiceHooks> hooks;
  std::shared_ptr<LinkChannels> channels;
  Clock* clock = nullptr;
  std::optional<Clock::TimePoint> last_statement_fetch;  // none: due at the first pass
  Clock::TimePoint last_ticket_fetch{};
};
// One pass after the pause; false once the link is gone or closed.
bool e2e_refresh_pass(RefreshThreadState& s);
void e2e_refresh_thread(RefreshThreadState s, std::shared_ptr<RefreshPacer> pacer);

// The interface part of the state snapshot.
E2eView e2e_link_ui_state(E2eLink& link);
std::string_view e2e_refusal_text(E2eLinkState state);
std::string_view e2e_refusal_kind(E2eLinkState state);

// The key disclosure (ReportKeys as JSON) of a report about the member `uid`:
// nothing without a room, without evidence, or when the room's evidence is
// about somebody else.
std::optional<nlohmann::json> e2e_report_evidence(E2eLink& link, uint64_t uid);

// Watchers (the watch link's hub).
std::optional<WatcherRegistration> register_watcher(E2eLink& link, bool send_mode, std::string_view sid);
void watcher_message(E2eLink& link, uint64_t watcher_id, const JsonValue& message);
void unregister_watcher(E2eLink& link, uint64_t watcher_id);

// Queues the watcher's key statement when it changed, and its verdict line
// at most every 250 ms; false when its channel is closed (the poll drops it).
bool e2e_link_push_keys(E2eRoom& room, std::string_view sid, Clock::TimePoint now, LinkWatcher& watcher);
// The statement text for one watcher; takes a stream index for a send-mode
// watcher that has none in this epoch.
std::string key_statement_text(E2eRoom& room, std::string_view sid, LinkWatcher& watcher);
// Sets or clears the note about a plug-in too old for encrypted DAW audio
// (older than 0.4.7), from the version it reports over the app link.
void e2e_plugin_version_note(E2eLink& link, std::string_view version, bool send_mode);

// Media envelopes of end-to-end traffic.
// The 20 header bytes with the source peer cleared: the associated data of a sealed message.
Bytes media_header_bytes(ByteSpan header);
// kind, flags, sequence 0, source peer 0, the media clock's time, then the payload.
Bytes media_message_build(uint8_t kind, uint8_t flags, ByteSpan payload, uint32_t source_peer = 0);

}  // namespace hv::e2e
