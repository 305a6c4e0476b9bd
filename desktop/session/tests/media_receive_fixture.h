// A viewer session (member 2, host 1) on a scripted link whose media clock
// follows the FakeClock, with a frame sink that records what it is handed,
// and helpers that build media messages as the relay delivers them.
#pragma once

#include <algorithm>
#include <iterator>
#include <span>
#include <utility>
#include <vector>

#include "desktop/records/media_header.h"
#include "desktop/records/video_fragment.h"
#include "desktop/session/src/picture_release.h"
#include "desktop/session/tests/session_fixture.h"
#include "desktop/video/sei.h"

namespace hv::session {

using video::sei_id;
using video::sei_insert;
using video::sei_user_data_build;

inline constexpr uint32_t kMe = 2;
inline constexpr uint32_t kHost = 1;

class RecordingSink final : public FrameSink {
 public:
  void picture(ReceivedPicture p) override { pictures.push_back(std::move(p)); }
  void camera(uint32_t sender, records::CompletedPicture p) override { cameras.emplace_back(sender, std::move(p)); }
  void tiles(ByteSpan body) override { tile_bodies.emplace_back(body.begin(), body.end()); }
  void stream_ended(PictureStream) override {}
  bool take_keyframe_wish() override { return std::exchange(keyframe_wish, false); }

  std::vector<uint32_t> frame_ids() const {
    std::vector<uint32_t> out;
    for (const ReceivedPicture& p : pictures) out.push_back(p.picture.frame_id);
    return out;
  }

  std::vector<ReceivedPicture> pictures;
  std::vector<std::pair<uint32_t, records::CompletedPicture>> cameras;
  std::vector<Bytes> tile_bodies;
  bool keyframe_wish = false;  // a sink that fell behind
};

// The sender's member id in the peer field, as the relay writes it.
inline Bytes from_peer(Bytes message, uint32_t peer) {
  for (size_t i = 0; i < 4; ++i) message[4 + i] = static_cast<uint8_t>(peer >> (8 * i));
  return message;
}

inline Bytes media_message(records::MediaKind kind, uint32_t seq, uint64_t sent_us, ByteSpan body) {
  Bytes out;
  records::media_header_write({sent_us, 0, seq, kind, 0}, out);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// An access unit of one slice NAL unit (IDR when `key`), `len` bytes in all.
inline Bytes access_unit(bool key, size_t len, uint8_t fill = 0x5A) {
  const uint8_t start[] = {0x00, 0x00, 0x00, 0x01, static_cast<uint8_t>(key ? 0x65 : 0x41)};
  Bytes au(std::max(len, sizeof start), fill);
  std::copy(std::begin(start), std::end(start), au.begin());
  return au;
}

class MediaReceiveTest : public SessionTest {
 protected:
  void SetUp() override {
    start();
    s_->media_slots.media_now = [this] { return now_us(); };
    s_->fec_on = true;
    session_set_frame_sink(*s_, sink_);
    welcome({{"peer", kMe}, {"host", kHost}, {"role", "musician"}});
  }

  uint64_t now_us() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(rt_.fake_clock().now().time_since_epoch()).count());
  }

  // The fragments of one screen picture, stamped now unless told otherwise.
  std::vector<Bytes> screen_fragments(uint32_t frame_id, ByteSpan picture, bool key, size_t chunk = 1100,
                                      std::optional<uint64_t> sent_us = std::nullopt, uint16_t generation = 1) {
    return records::proto_fragment_encode(records::MediaKind::kScreenVideo, picture, frame_id,
                                          key ? records::kFlagKeyframe : 0, 1280, 720, generation, seq_,
                                          sent_us.value_or(now_us()), chunk);
  }

  // Hands messages to the receive path as the link-event task does.
  void receive(std::span<const Bytes> messages, uint32_t from = kHost) {
    for (const Bytes& m : messages) media_receive(*s_, from_peer(m, from));
  }
  void receive(const Bytes& message, uint32_t from = kHost) { receive(std::span<const Bytes>(&message, 1), from); }
  void send_picture(uint32_t frame_id, bool key, size_t len = 3000) {
    receive(screen_fragments(frame_id, access_unit(key, len, static_cast<uint8_t>(frame_id)), key));
  }

  std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
  uint32_t seq_ = 0;
};

}  // namespace hv::session
