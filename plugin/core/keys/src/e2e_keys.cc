// The key half of E2eKeys: statements, verdicts, sealing and opening.
#include "plugin/core/keys/e2e_keys.h"

#include <charconv>
#include <cstdio>
#include <cstring>

#include "base/secure_wipe.h"
#include "base/sound_frame.h"
#include "plugin/core/sframe/sframe.h"

namespace hv::plugin {
namespace {

// openFrame compares this with bits 12 to 15 of a received KID and refuses any other class before
// it looks for a member or a key.
constexpr uint32_t kDawClass = 1;

const JsonValue* unsignedField(const JsonValue& object, std::string_view key) {
  const JsonValue* v = object.find(key);
  return v != nullptr && v->kind == JsonValue::Kind::kUnsigned ? v : nullptr;
}

// `absent` also stands in for a value of another kind, so "required":"no" still counts as required
// and "send":1 gives no permission.
bool boolField(const JsonValue& object, std::string_view key, bool absent) {
  const JsonValue* v = object.find(key);
  return v != nullptr && v->kind == JsonValue::Kind::kBool ? v->boolean : absent;
}

// Clamping keeps an oversized number out of range: 4294967301 cut to 32 bits would become 5, a
// valid stream index, while the clamped value fails the 4095 test in handleMessage.
uint32_t clamp32(uint64_t value) { return value > UINT32_MAX ? UINT32_MAX : uint32_t(value); }

// The whole text must be one number that fits: "77" gives 77, while "", "77x" and a value past
// int64_t are refused. A refusal may still have changed `out` ("77x" leaves 77 there), so check
// the result before using it.
bool decimalUid(std::string_view text, int64_t& out) {
  const char* end = text.data() + text.size();
  const auto r = std::from_chars(text.data(), end, out);
  return !text.empty() && r.ec == std::errc() && r.ptr == end;
}

// The result is already JSON, an array of KID, counter and quoted hex fingerprint, because
// reportMessages pastes entries in unchanged.
std::string reportEntry(uint32_t kid, uint64_t ctr, const uint8_t fingerprint[16]) {
  std::string entry = "[";
  entry += std::to_string(kid);
  entry += ',';
  entry += std::to_string(ctr);
  entry += ",\"";
  entry += toHex(fingerprint, 16);
  entry += "\"]";
  return entry;
}

}  // namespace

EpochKey::~EpochKey() { secure_wipe(daw, sizeof daw); }

E2eKeys::E2eKeys(WatchEnvironment env) : env_(std::move(env)) {}

// The watch thread works on this object's members, so it must be joined before they are destroyed.
E2eKeys::~E2eKeys() { stop(); }

// Adds nothing for a missing field, a wrong kind or a secret that is not exactly 32 bytes; the
// caller notices only by the length of the list. The decoded copy is wiped whether or not it was
// used.
void E2eKeys::addEpochKey(std::vector<std::unique_ptr<EpochKey>>& list, const JsonValue* epoch, const JsonValue* daw) {
  if (epoch == nullptr || epoch->kind != JsonValue::Kind::kUnsigned || daw == nullptr ||
      daw->kind != JsonValue::Kind::kString) {
    return;
  }
  std::vector<uint8_t> secret;
  if (fromHex(daw->text, secret) && secret.size() == 32) {
    auto key = std::make_unique<EpochKey>();
    key->epoch = epoch->unsigned_value;
    std::memcpy(key->daw, secret.data(), 32);
    list.push_back(std::move(key));
  }
  secure_wipe(secret.data(), secret.size());
}

bool E2eKeys::handleMessage(std::string_view text) {
  auto parsed = json_read(text);
  // A line that cannot be read, or whose type is unknown, changes nothing and keeps the link up.
  // Parsing comes before the lock, so the engine thread does not wait for it.
  if (!parsed || !parsed->is_object()) return true;
  const JsonValue& msg = *parsed;
  const JsonValue* t = msg.find("t");
  if (t == nullptr || t->kind != JsonValue::Kind::kString) return true;
  MutexLock hold(mutex_);
  const std::string& type = t->text;
  if (type == "none" || type == "wipe") {
    // clear() leaves keyState_ alone, so each caller sets the state that fits its reason.
    clear();
    keyState_ = KeyState::kWithdrawn;
    return type != "wipe";
  }
  if (type == "verdict") {
    const JsonValue* v = msg.find("v");
    if (v == nullptr || !v->is_array()) return true;
    for (const JsonValue& item : v->items) {
      if (!item.is_array() || item.items.size() != 2 || item.items[0].kind != JsonValue::Kind::kUnsigned ||
          item.items[1].kind != JsonValue::Kind::kString) {
        continue;
      }
      const std::string& verdict = item.items[1].text;
      // Verdicts merge into those already held and outlast new key statements; only clear()
      // empties them. openFrame tests for nonzero alone, so "forged" (2) and other words (1) block
      // a stream alike.
      verdicts_[uint32_t(item.items[0].unsigned_value)] = verdict == "ok" ? 0 : verdict == "forged" ? 2 : 1;
    }
    return true;
  }
  if (type != "keys") return true;
  if (!boolField(msg, "required", true)) {
    clear();
    keyState_ = KeyState::kNotRequired;
    return true;
  }
  keyState_ = KeyState::kRequired;
  const JsonValue* daw = msg.find("daw");
  // A required session without an epoch or secret drops all keys but stays Required, so status()
  // shows that keys are needed and missing.
  if (unsignedField(msg, "epoch") == nullptr || daw == nullptr || daw->kind != JsonValue::Kind::kString) {
    clear();
    return true;
  }
  std::vector<std::unique_ptr<EpochKey>> keys;
  // The statement's own epoch is added before the previous one because sealFrame and the
  // next-epoch test in openFrame read the front of the list.
  addEpochKey(keys, msg.find("epoch"), daw);
  if (const JsonValue* prev = msg.find("prev"); prev != nullptr && prev->is_object()) {
    addEpochKey(keys, prev->find("epoch"), prev->find("daw"));
  }
  if (keys.empty()) return true;  // an unusable key leaves everything held as it is
  const bool sameEpoch = !epochKeys_.empty() && epochKeys_.front()->epoch == keys.front()->epoch;
  epochKeys_ = std::move(keys);

  const JsonValue* leaf = unsignedField(msg, "leaf");
  const JsonValue* inst = unsignedField(msg, "inst");
  leaf_ = leaf != nullptr ? clamp32(leaf->unsigned_value) : 0;
  streamIndex_ = inst != nullptr ? clamp32(inst->unsigned_value) : 0;
  canSend_ = sendMode_ && inst != nullptr && boolField(msg, "send", false) && leaf_ <= 255 && streamIndex_ >= 1 &&
             streamIndex_ <= 4095;

  // Each statement replaces the member list as a whole. Without a "leaves" object the list stays
  // empty, and openFrame then counts incoming sealed frames as notHost.
  leaves_.clear();
  if (const JsonValue* members = msg.find("leaves"); members != nullptr && members->is_object()) {
    for (const JsonMember& member : members->members) {
      int64_t uid = 0;
      if (!decimalUid(member.key, uid) || !member.value.is_array()) continue;
      for (const JsonValue& n : member.value.items) {
        if (n.kind == JsonValue::Kind::kUnsigned && n.unsigned_value <= 255) {
          leaves_[uid].insert(uint32_t(n.unsigned_value));
        }
      }
    }
  }
  // Contexts live on while their KID's top byte matches a held epoch. With epochs 7 and 6 held,
  // streams of 7 and 6 keep theirs and those of 5 go.
  std::erase_if(recvContexts_, [this](const auto& entry) REQUIRES(mutex_) {
    for (const auto& key : epochKeys_) {
      if ((entry.first >> 24) == (key->epoch & 0xFF)) return false;
    }
    return true;
  });
  // A repeated statement for the same epoch keeps the send context and its running counter;
  // sealFrame itself notices a changed stream index.
  if (!sameEpoch) dropSendContext();
  return true;
}

void E2eKeys::dropSendContext() {
  // The next context for this KID goes on from where this one stopped.
  if (sendContext_) SFrame::processSendCounters().remember(*sendContext_);
  sendContext_.reset();
  sendEpoch_ = 0;
  sendStream_ = 0;
}

// Requires mutex_. Unsent reports and held frames go together with the keys, but keyState_,
// linked_ and the totals in counters_ are left to the callers.
void E2eKeys::clear() {
  epochKeys_.clear();
  dropSendContext();
  recvContexts_.clear();
  pending_.clear();
  verdicts_.clear();
  leaves_.clear();
  txReports_.clear();
  rxReports_.clear();
  canSend_ = false;
  leaf_ = 0;
  streamIndex_ = 0;
}

bool E2eKeys::sealFrame(const std::vector<uint8_t>& plain, std::vector<uint8_t>& sealed) {
  MutexLock hold(mutex_);
  if (!canSend_ || epochKeys_.empty() || plain.size() < kSoundFrameHeaderLen || plain[0] != kSoundFrameMagic ||
      plain[1] != kSoundFrameVersion) {
    return false;
  }
  const EpochKey& key = *epochKeys_.front();
  // The context is built on the first frame after a change of epoch or stream index, not when the
  // statement arrives.
  if (!sendContext_ || sendEpoch_ != key.epoch || sendStream_ != streamIndex_) {
    // This must precede resume(): it stores the old context's counter, which the new one needs if
    // it has the same KID. A restarted counter would use the same key and nonce twice.
    dropSendContext();
    auto context = std::make_unique<SFrame::SendContext>();
    if (!context->init(key.daw, key.epoch, leaf_, streamIndex_)) return false;
    SFrame::processSendCounters().resume(*context);
    sendContext_ = std::move(context);
    sendEpoch_ = key.epoch;
    sendStream_ = streamIndex_;
  }
  uint8_t header[kSoundFrameHeaderLen];
  std::memcpy(header, plain.data(), sizeof header);
  // The version changes before sealing because the header is authenticated as it is sent;
  // openFrame passes the received header, version 2 included, as the same associated data.
  header[1] = kSoundFrameSealedVersion;
  work_.assign(header, header + sizeof header);
  uint64_t ctr = 0;
  uint8_t fingerprint[16];
  if (!sendContext_->seal(header, sizeof header, plain.data() + sizeof header, plain.size() - sizeof header, work_,
                          ctr, fingerprint)) {
    return false;
  }
  // Once 2000 entries wait, frames are still sealed but no longer listed.
  if (txReports_.size() < kMaxReports) txReports_.push_back(reportEntry(sendContext_->kid, ctr, fingerprint));
  ++counters_.sealed;
  // Swapping leaves the caller's former buffer in work_ for the next frame, so steady sending can
  // reuse storage. It comes last so that a failure leaves `sealed` untouched.
  sealed.swap(work_);
  return true;
}

bool E2eKeys::openFrame(std::string_view frame, int64_t uid, std::string& out, bool& queued, double at) {
  queued = false;
  const auto* f = reinterpret_cast<const uint8_t*>(frame.data());
  uint64_t kid = 0, ctr = 0;
  size_t headerLen = 0;
  // A frame still in version 1 is refused here. The KID must fit 32 bits because the maps below
  // are keyed by its low 32 bits.
  if (frame.size() <= 40 || f[0] != kSoundFrameMagic || f[1] != kSoundFrameSealedVersion ||
      !SFrame::decodeHeader(f + kSoundFrameHeaderLen, frame.size() - kSoundFrameHeaderLen, kid, ctr, headerLen) ||
      kid > UINT32_MAX || ((kid >> 12) & 0xF) != kDawClass) {
    return false;
  }
  // The KID holds the epoch's low byte, the leaf, the class and a 12-bit stream index, from the
  // top down: 0x07031005 is epoch byte 7, leaf 3, class 1, stream 5.
  const uint32_t leaf = (kid >> 16) & 0xFF;
  const uint32_t epochByte = uint32_t(kid >> 24);
  const auto member = leaves_.find(uid);
  // Membership is tested before the key, so a frame from a leaf not listed for this uid is neither
  // held for the next epoch nor given a receive context.
  if (member == leaves_.end() || member->second.count(leaf) == 0) {
    ++counters_.notHost;
    if (env_get("HV_E2E_DEBUG")) {
      std::fprintf(stderr, "[e2e] not host: uid %lld leaf %u at %.0f\n", static_cast<long long>(uid), leaf, at);
    }
    return false;
  }
  const EpochKey* key = nullptr;
  for (const auto& k : epochKeys_) {
    if ((k->epoch & 0xFF) == epochByte) key = k.get();
  }
  if (key == nullptr) {
    // Only the epoch right after the front one is waited for, compared by low byte so that it
    // wraps: after epoch 255 comes byte 0. When 64 frames are already held, the frame counts as
    // noKey instead.
    if (!epochKeys_.empty() && epochByte == ((epochKeys_.front()->epoch + 1) & 0xFF) && pending_.size() < kMaxPending) {
      // Filled in place: GCC 12 at -O3 reads the move of a braced temporary into the deque as out of bounds.
      Pending& p = pending_.emplace_back();
      p.at = at;
      p.frame = frame;
      pendingUid_ = uid;
      queued = true;
      ++counters_.queued;
    } else {
      ++counters_.noKey;
    }
    return false;
  }
  auto [slot, added] = recvContexts_.try_emplace(uint32_t(kid));
  if (added) {
    // A seventeenth stream empties the whole map, the new slot included, so `slot` is dangling
    // from here on and this frame is given up. Later frames build their contexts again.
    if (recvContexts_.size() > kMaxRecvContexts) {
      recvContexts_.clear();
      return false;
    }
    slot->second = std::make_unique<SFrame::RecvContext>();
    if (!slot->second->init(key->daw, key->epoch, leaf, uint32_t(kid & 0xFFF))) {
      recvContexts_.erase(slot);
      return false;
    }
  }
  // The payload opens straight into `out`, behind the plain frame's header.
  uint8_t fingerprint[16];
  const size_t sealedLen = frame.size() - kSoundFrameHeaderLen;
  // The sealed length is an upper bound for the payload; `out` is cut to the real length once the
  // frame has opened.
  out.resize(kSoundFrameHeaderLen + sealedLen);
  auto* payload = reinterpret_cast<uint8_t*>(out.data()) + kSoundFrameHeaderLen;
  size_t payloadLen = 0;
  if (!slot->second->open(f + kSoundFrameHeaderLen, sealedLen, f, kSoundFrameHeaderLen, payload, payloadLen, ctr,
                          fingerprint)) {
    out.clear();
    ++counters_.openFailed;
    return false;
  }
  // The report comes before the verdict test, so frames of a blocked stream are still listed for
  // the desktop program although they are not delivered.
  if (rxReports_.size() < kMaxReports) rxReports_.push_back(reportEntry(uint32_t(kid), ctr, fingerprint));
  const auto verdict = verdicts_.find(uint32_t(kid));
  if (verdict != verdicts_.end() && verdict->second != 0) {
    secure_wipe(payload, payloadLen);
    out.clear();
    ++counters_.verdictDropped;
    return false;
  }
  out.resize(kSoundFrameHeaderLen + payloadLen);
  std::memcpy(out.data(), frame.data(), kSoundFrameHeaderLen);
  out[1] = char(kSoundFrameVersion);
  ++counters_.delivered;
  return true;
}

size_t E2eKeys::openFramesInto(std::string_view frame, int64_t hostUid, double nowMs,
                               std::vector<std::string>& opened) {
  MutexLock hold(mutex_);
  size_t count = 0;
  // Hands out the slot at `count`, which moves on only after a success, so a failed frame's slot
  // is used again. `opened` may therefore be longer than the returned count, and strings past it
  // mean nothing.
  const auto next = [&]() -> std::string& {
    if (count == opened.size()) opened.emplace_back();
    return opened[count];
  };
  bool queued = false;
  if (!pending_.empty()) {
    std::deque<Pending> held;
    // The queue is emptied first because openFrame appends to pending_ again when a frame's key is
    // still missing. Such a frame keeps its first arrival time: held at 1000 ms and retried at
    // 1400, it is dropped once the time passes 1500.
    held.swap(pending_);
    const int64_t uid = pendingUid_;
    for (const Pending& entry : held) {
      if (nowMs - entry.at > kPendingMs) continue;
      if (openFrame(entry.frame, uid, next(), queued, entry.at)) ++count;
    }
  }
  if (openFrame(frame, hostUid, next(), queued, nowMs)) {
    ++count;
  } else if (!queued) {
    // A frame that was just put on hold is not a loss yet, so it is not counted here.
    ++counters_.notDelivered;
  }
  return count;
}

void E2eKeys::openFrames(std::string_view frame, int64_t hostUid, double nowMs, std::vector<std::string>& opened) {
  std::vector<std::string> got;
  const size_t count = openFramesInto(frame, hostUid, nowMs, got);
  for (size_t i = 0; i < count; ++i) opened.push_back(std::move(got[i]));
}

void E2eKeys::prunePending(double nowMs) {
  MutexLock hold(mutex_);
  while (!pending_.empty() && nowMs - pending_.front().at > kPendingMs) pending_.pop_front();
}

E2eStatus E2eKeys::status() {
  MutexLock hold(mutex_);
  // The totals run for the life of the object, since neither clear() nor stop() resets them; the
  // other fields are filled in from the current state.
  E2eStatus out = counters_;
  out.linked = linked_;
  out.keyState = int32_t(keyState_);
  out.hasKeys = !epochKeys_.empty();
  out.canSend = canSend_ && out.hasKeys;
  return out;
}

void E2eKeys::takeReports(std::vector<std::string>& tx, std::vector<std::string>& rx) {
  // Both lists are emptied before the swap, since what they hold becomes the store for the next
  // entries.
  tx.clear();
  rx.clear();
  MutexLock hold(mutex_);
  tx.swap(txReports_);
  rx.swap(rxReports_);
}

// 300 entries give messages of 128, 128 and 44; no entries give no message at all.
std::vector<std::string> E2eKeys::reportMessages(std::string_view name, const std::vector<std::string>& entries) {
  std::vector<std::string> out;
  for (size_t at = 0; at < entries.size(); at += kReportChunk) {
    std::string msg = "{\"t\":\"" + std::string(name) + "\",\"f\":[";
    const size_t end = std::min(entries.size(), at + kReportChunk);
    for (size_t i = at; i < end; ++i) {
      if (i != at) msg += ',';
      msg += entries[i];
    }
    msg += "]}";
    out.push_back(std::move(msg));
  }
  return out;
}

}  // namespace hv::plugin
