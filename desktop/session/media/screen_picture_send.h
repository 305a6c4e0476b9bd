// Packs one encoded screen picture for the viewers: recording tap, side data
// (changed-area map, click-to-picture timing), crop header, picture
// generation, fragment messages and parity, sent in order as screen video.
// Runs on the encoder thread; the session's parts come in through
// PictureSendHooks so that each lock is taken by its owner, one at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include "base/bytes.h"
#include "desktop/session/media/parity_budget.h"

namespace hv::session {

inline constexpr size_t kCropHeaderLen = 16;

struct CropRect {
  uint32_t x = 0, y = 0, w = 0, h = 0;
  bool operator==(const CropRect&) const = default;
};

// The 16-byte crop header: "HVC", 1, then x, y, w, h, full width and height
// as little-endian u16, each limited to 65,535.
Bytes crop_header_build(const CropRect& crop, uint32_t full_width, uint32_t full_height);

struct PendingClick {
  uint64_t sent_us = 0;
  uint32_t sender = 0;
  uint64_t taken_us = 0;
};

// Takes the pending click for a picture whose encode started at
// `encode_start_us`: only a click noted at or before it; the slot empties.
std::optional<PendingClick> pending_click_take(std::optional<PendingClick>& slot, uint64_t encode_start_us);

// The 17-byte click-to-picture payload: 1, sender, sent_us, host delay
// (now - taken_us, 0 when negative, at most 2^32 - 1), little-endian.
Bytes clk2pic_payload_build(const PendingClick& click, uint64_t now_us);

// The sharer's picture generation and the captured size of its previous
// picture; kept across shares for the whole session.
struct ShareGeneration {
  uint16_t generation = 0;
  uint32_t last_width = 0;
  uint32_t last_height = 0;
};

// Notes a picture of captured size W x H. True when the generation advanced
// (the size changed and it was not the session's first picture): the caller
// then releases remote input held for the old layout.
bool share_generation_note(ShareGeneration& state, uint32_t width, uint32_t height);

struct ScreenPicture {
  ByteSpan bytes;  // one H.264 access unit
  bool key = false;
  uint32_t width = 0;  // encoded size
  uint32_t height = 0;
  std::optional<CropRect> crop;  // in captured pixels
  uint32_t captured_width = 0;
  uint32_t captured_height = 0;
  uint32_t frame_id = 0;
  uint64_t capture_us = 0;
  uint64_t encode_start_us = 0;
  bool refine_on = false;
  bool fec_on = false;
};

// What the picture send needs of the session. Each call takes its own lock.
class PictureSendHooks {
 public:
  virtual ~PictureSendHooks() = default;
  // Under the recorder tap lock: hands the picture as encoded to a running
  // recording, if any.
  virtual void record_picture(ByteSpan picture, bool key, uint16_t width, uint16_t height) = 0;
  // The changed-area map of the picture in its byte form, when refinement
  // tracked one.
  virtual std::optional<Bytes> damage_payload(uint32_t frame_id, bool key) = 0;
  // Under the pending_click lock: pending_click_take on the session's slot.
  virtual std::optional<PendingClick> take_click(uint64_t encode_start_us) = 0;
  // Under the RoomState lock: share_generation_note, releasing held remote
  // input when it advanced; gives the current generation.
  virtual uint16_t note_captured_size(uint32_t width, uint32_t height) = 0;
  // The datagram path of the relay link carries video.
  virtual bool path_up() = 0;
  // Queues one message on the relay link as screen video.
  virtual void send_video(Bytes message) = 0;
  // media_clock_us now.
  virtual uint64_t now_us() = 0;
};

// The encoder thread's sender, owning its media and parity sequence counters.
class ScreenPictureSender {
 public:
  ScreenPictureSender(PictureSendHooks& hooks, FecBook& fec) : hooks_(hooks), fec_(fec) {}

  void send(const ScreenPicture& picture);
  // Read from any thread.
  uint64_t pictures_sent() const { return pictures_sent_.load(std::memory_order_relaxed); }

 private:
  PictureSendHooks& hooks_;
  FecBook& fec_;
  uint32_t media_seq_ = 0;
  uint32_t parity_seq_ = 0;
  std::atomic<uint64_t> pictures_sent_{0};
};

}  // namespace hv::session
