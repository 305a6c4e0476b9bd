// How the DAW receive link applies what its relay sends: the welcome, the
// peer list, the host and codec announcements, and the DAW stream's frames.
#include <nlohmann/json.hpp>

#include "base/utf8.h"
#include "desktop/audio/daw/src/daw_link_state.h"

namespace hv::audio {
namespace {

// Both caps count characters, not bytes, because text_field hands them to utf8_truncate_chars.
constexpr size_t kMaxNameChars = 64;
constexpr size_t kMaxLabelChars = 48;
// The same text daw_link_relay_copy sends when the copy is switched on; the tests compare both
// against this exact string, keys in sorted order.
constexpr const char* kSelfAudioOn = R"({"on":true,"t":"self_audio"})";

std::string text_field(const nlohmann::json& object, const char* key, size_t max_chars) {
  auto it = object.find(key);
  // get_ref throws on a type mismatch, so the string check has to come first. A missing key and a
  // value of another type both give an empty string.
  if (it == object.end() || !it->is_string()) return {};
  return std::string(utf8_truncate_chars(it->get_ref<const std::string&>(), max_chars));
}

// The low 32 bits of a non-negative integer, else 0.
uint32_t peer_field(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return 0;
  // The cast keeps the low bits: 4294967301 becomes 5. Negative numbers, fractions and text end at
  // 0, which the link reads as "no host".
  if (it->is_number_unsigned()) return static_cast<uint32_t>(it->get<uint64_t>());
  if (it->is_number_integer() && it->get<int64_t>() >= 0) return static_cast<uint32_t>(it->get<int64_t>());
  return 0;
}

std::string codec_label_of(const nlohmann::json& object) {
  auto codec = object.find("codec");
  return codec != object.end() && codec->is_object() ? text_field(*codec, "label", kMaxLabelChars) : std::string();
}

const nlohmann::json& peers_of(const nlohmann::json& object) {
  // The function returns a reference, so the fallback must outlive the call; a static null value
  // does.
  static const nlohmann::json kNone;
  auto it = object.find("peers");
  return it == object.end() ? kNone : *it;
}

// Returns whether the relay copy must be asked for again.
bool apply_welcome(RelayDawLink::State& st, const nlohmann::json& w) REQUIRES(st.mu) {
  DawShared& sh = st.shared;
  sh.session_id = text_field(w, "sid", kMaxNameChars);
  sh.welcomed = true;
  sh.host.host_peer = peer_field(w, "host");
  sh.codec_label = codec_label_of(w);
  e2e::e2e_peer_record_parse(sh.host, sh.peer_uids, peers_of(w));
  // Sequence numbers from before this welcome say nothing about what follows, so the next copied
  // frame starts with a new decoder.
  relay_copy_forget(sh.relay_copy_reader);
  return st.relay_copy_wanted.load();
}

void apply_message(RelayDawLink::State& st, const nlohmann::json& m) REQUIRES(st.mu) {
  DawShared& sh = st.shared;
  auto t = m.find("t");
  if (t == m.end() || !t->is_string()) return;
  const std::string& type = t->get_ref<const std::string&>();
  if (type == "peers") {
    e2e::e2e_peer_record_parse(sh.host, sh.peer_uids, peers_of(m));
  } else if (type == "codec") {
    sh.codec_label = text_field(m, "label", kMaxLabelChars);
  } else if (type == "host") {
    sh.host.host_peer = peer_field(m, "peer");
    auto uid = sh.peer_uids.find(sh.host.host_peer);
    // The message carries no uid, so it comes from the last peer list. An unlisted peer gives 0,
    // which apply_media never takes for the member's own uid.
    sh.host.host_uid = uid == sh.peer_uids.end() ? 0 : uid->second;
    relay_copy_forget(sh.relay_copy_reader);
    sh.host.host_name = text_field(m, "name", kMaxNameChars);
    sh.codec_label.clear();  // until the new host announces its codec
  }
}

void queue_frame(DawShared& sh, Bytes frame) {
  // Drops the oldest frame so that playback stays near the newest. The size is tested before the
  // push, so the queue peaks at 1501 entries.
  if (sh.queue.size() > kMaxDawQueue) sh.queue.erase(sh.queue.begin());
  sh.queue.push_back(std::move(frame));
}

void apply_media(RelayDawLink::State& st, Bytes bytes) REQUIRES(st.mu) {
  DawShared& sh = st.shared;
  const int64_t own = st.own_uid.load();
  // Uid 0 means unknown on both sides; without the first test, two unknown uids would match and
  // the host's stream would be taken for the member's own.
  if (own != 0 && own == sh.host.host_uid) {
    // The member's own stream: only the relay copy for the program mix takes it.
    if (st.relay_copy_wanted.load() && sh.program_sink) {
      relay_copy_read(sh.relay_copy_reader, bytes, *sh.program_sink);
    }
    return;
  }
  if (bytes.size() > kMaxDawFrameLen) return;
  // Taken while the caller holds st.mu, which is the lock order the state prescribes. The opener
  // therefore runs under both locks and must not call back into the link.
  MutexLock lock(st.opener_mu);
  if (!st.opener) {
    queue_frame(sh, std::move(bytes));
    return;
  }
  // One received frame may open into none, one or several plain frames; they are queued in the
  // order returned.
  for (Bytes& plain : st.opener(bytes, sh.host.host_uid)) queue_frame(sh, std::move(plain));
}

}  // namespace

void daw_link_send(RelayDawLink::State& st, const std::string& text) {
  relay::relay_send(st.relay, relay::SendClass::kControl, Bytes(text.begin(), text.end()));
}

void daw_link_messages(RelayDawLink::State& st, relay::LinkEvent event) {
  bool ask_copy_again = false;
  {
    MutexLock lock(st.mu);
    if (auto* w = std::get_if<relay::WelcomeEvent>(&event)) {
      // A welcome or message whose value is absent or not an object is ignored, and the state
      // stays as it was.
      if (w->value && w->value->is_object()) ask_copy_again = apply_welcome(st, *w->value);
    } else if (auto* m = std::get_if<relay::MessageEvent>(&event)) {
      if (m->value && m->value->is_object()) apply_message(st, *m->value);
    } else if (auto* media = std::get_if<relay::MediaEvent>(&event)) {
      apply_media(st, std::move(media->bytes));
    } else {
      st.shared.welcomed = false;  // reconnecting or ended
    }
  }
  // Sent after st.mu is released. A new connection knows nothing of the earlier request, so it is
  // repeated after each welcome while the copy is wanted.
  if (ask_copy_again) daw_link_send(st, kSelfAudioOn);
}

}  // namespace hv::audio
