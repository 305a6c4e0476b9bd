// Watchers of the keys (the watch link's hub) and the report evidence.
#include <nlohmann/json.hpp>

#include "desktop/e2e/sframe_kid.h"
#include "desktop/e2e/watch/frame_report.h"
#include "desktop/records/report_keys.h"
#include "desktop/session/e2e_link/e2e_link.h"

namespace hv::e2e {
namespace {

// Keeps the list of watchers that follow the session's keys, and feeds their frame reports to the
// room. Registering hands the caller one end of a statement channel and leaves the other in the
// list, from which the poll pushes keys. Reports of sent frames are noted for later comparison,
// and reports of received frames are checked at once, with the resulting alerts going through the
// flush. The evidence function reads the room's stored material for one user and serializes it.
// All of them work under link.mu.
constexpr size_t kMaxVerdictKids = 64;
constexpr uint8_t kWatchedDawClass = 1;

// The class sits in bits 12 to 15: kid 0x03001005 gives class 1, with epoch byte 3 at the top and
// instance 5 in the low 12 bits.
uint8_t kid_class_bits(uint32_t kid) { return (kid >> 12) & 0xF; }

// Takes the content by value so its strings and buffers can be moved out instead of copied.
records::ReportKeys report_keys_of(ReportEvidenceContent c) {
  records::ReportKeys k{.v = c.v, .sid = std::move(c.sid), .gen = std::move(c.gen), .ticket = std::move(c.ticket),
                        .key = std::move(c.key)};
  for (auto& f : c.frames) k.frames.push_back({f.kid, f.ctr, std::move(f.meta), std::move(f.f)});
  for (auto& m : c.manifests) k.manifests.push_back({m.leaf, std::move(m.m)});
  for (auto& s : c.slots) k.slots.push_back({s.kid, s.slot, std::move(s.key)});
  return k;
}

}  // namespace

std::optional<nlohmann::json> e2e_report_evidence(E2eLink& link, uint64_t uid) {
  if (uid == 0) return std::nullopt;
  MutexLock lock(link.mu);
  if (link.closed || !link.room) return std::nullopt;
  auto content = room_report_keys(*link.room, uid);
  if (!content) return std::nullopt;
  try {
    return records::report_keys_serialize(report_keys_of(std::move(*content)));
  } catch (const std::exception&) {
    // A serialization failure looks to the caller the same as having no evidence.
    return std::nullopt;
  }
}

std::optional<WatcherRegistration> register_watcher(E2eLink& link, bool send_mode, std::string_view sid) {
  if (sid != link.sid) return std::nullopt;
  MutexLock lock(link.mu);
  if (link.closed || link.watchers.size() >= kMaxWatchers) return std::nullopt;
  auto [sender, receiver] = statement_channel();
  // Ids count up and are not handed out again on removal, so a late message from a removed watcher
  // finds no match.
  const uint64_t id = link.next_watcher_id++;
  link.watchers.push_back(LinkWatcher{.id = id,
                                      .statements = std::move(sender),
                                      .last_verdict = link.clock.now(),
                                      .send_mode = send_mode});
  return WatcherRegistration{id, std::move(receiver)};
}

void unregister_watcher(E2eLink& link, uint64_t watcher_id) {
  // Declared before the lock so that it is destroyed after it: the removed watcher, with its
  // channel end, is torn down once link.mu is free.
  std::vector<LinkWatcher> gone;
  MutexLock lock(link.mu);
  std::erase_if(link.watchers, [&](LinkWatcher& w) {
    if (w.id != watcher_id) return false;
    gone.push_back(std::move(w));
    return true;
  });
}

void watcher_message(E2eLink& link, uint64_t watcher_id, const JsonValue& message) {
  // Parsed before locking, so a long report doesn't hold up the link.
  const FrameReport report = frame_report_read(message);
  RoomOutputs outputs;
  {
    MutexLock lock(link.mu);
    const Clock::TimePoint now = link.clock.now();
    auto w = std::find_if(link.watchers.begin(), link.watchers.end(),
                          [&](const LinkWatcher& x) { return x.id == watcher_id; });
    if (w == link.watchers.end() || !link.room || link.closed) return;
    E2eRoom& room = *link.room;
    // A sent report from a watcher that isn't in send mode matches neither branch and has no
    // effect.
    if (report.type == FrameReport::Type::kSent && w->send_mode) {
      for (const FrameReportEntry& e : report.entries) {
        if (kid_class_bits(e.kid) != kWatchedDawClass) continue;
        const uint8_t epoch_low = e.kid >> 24;
        const uint16_t inst = e.kid & 0xFFF;
        // The kid has room for only the low byte of the epoch, so a stream assigned in epoch 259
        // matches epoch byte 3. Frames of streams not assigned to this watcher are skipped, so one
        // plug-in can't vouch for another's stream.
        const bool assigned = std::any_of(w->streams.begin(), w->streams.end(), [&](const auto& s) {
          return static_cast<uint8_t>(s.first) == epoch_low && s.second == inst;
        });
        if (assigned) room_note_sent_frame(room, e.kid, e.ctr, e.tag);
      }
    } else if (report.type == FrameReport::Type::kReceived) {
      for (const FrameReportEntry& e : report.entries) {
        if (kid_class_bits(e.kid) != kWatchedDawClass) continue;
        RoomOutputs o = room_check_stream(room, e.kid, e.ctr, e.tag, now).second;
        outputs.insert(outputs.end(), std::make_move_iterator(o.begin()), std::make_move_iterator(o.end()));
        // At 64 kids new ones are no longer remembered, though their frames are still checked
        // above. The pruning below makes space when the epoch moves on.
        if (w->verdict_kids.size() < kMaxVerdictKids) w->verdict_kids.insert(e.kid);
      }
      // Only streams of the current epoch stay judged. The room lists its own
      // class-1 streams only, so the other members' streams of the epoch
      // (what a receiving plug-in reports) are kept by their epoch byte.
      const auto streams = room_daw_streams(room);
      std::erase_if(w->verdict_kids, [&](uint32_t kid) {
        // With no current streams there is no epoch to judge against, so all remembered kids go.
        if (!streams) return true;
        const bool listed = std::find(streams->second.begin(), streams->second.end(), kid) != streams->second.end();
        // In epoch 259 a kid starting with byte 3 stays even when unlisted, while an unlisted one
        // starting with 2 is erased.
        return !listed && kid_epoch_byte(kid) != static_cast<uint8_t>(streams->first);
      });
    }
  }
  // Alerts and removal reports take effect; relay messages are not the watcher's to send.
  (void)e2e_link_flush(link, std::move(outputs), nullptr, 0);
}

std::optional<WatcherRegistration> E2eLink::register_watcher(bool send_mode, std::string_view sid) {
  // The e2e:: prefix is needed: inside the class the bare name would find this member, not the
  // free function.
  return e2e::register_watcher(*this, send_mode, sid);
}
void E2eLink::watcher_message(uint64_t watcher_id, const JsonValue& message) {
  e2e::watcher_message(*this, watcher_id, message);
}
void E2eLink::unregister_watcher(uint64_t watcher_id) { e2e::unregister_watcher(*this, watcher_id); }

}  // namespace hv::e2e
