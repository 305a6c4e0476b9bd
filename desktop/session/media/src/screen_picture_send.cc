/*
 * Turns one encoded screen picture into the messages that carry it. send() records the bare
 * encoder output, then grows a copy with SEI side data and a crop header, picks the fragment size
 * from the grown length, and hands out the data fragments ahead of their parity. The click and
 * share size helpers work on state their caller passes in.
 */
#include "desktop/session/media/screen_picture_send.h"

#include <algorithm>

#include "base/byte_writer.h"
#include "desktop/records/video_fragment.h"
#include "desktop/video/sei.h"

namespace hv::session {
namespace {

constexpr size_t kSmallFragment = records::kQuicChunk;  // 1,100
constexpr size_t kLargeFragment = records::kMaxChunk;   // 8,192
using video::sei_id;
using video::sei_insert;
using video::sei_user_data_build;

const video::SeiId kDamageId = sei_id("halvern-damage-1");
const video::SeiId kClickId = sei_id("halvern-clk2pic1");

uint16_t u16_limited(uint32_t v) { return static_cast<uint16_t>(std::min<uint32_t>(v, 0xFFFF)); }

// Rounds the count up: 3,000 bytes need (3,000 + 1,099) / 1,100 = 3 small fragments. Large
// fragments are used when the path is down or the small count would exceed kMaxFragments.
size_t fragment_size(size_t len, bool path_up) {
  const size_t small_count = (len + kSmallFragment - 1) / kSmallFragment;
  return (path_up && small_count <= records::kMaxFragments) ? kSmallFragment : kLargeFragment;
}

}  // namespace

Bytes crop_header_build(const CropRect& crop, uint32_t full_width, uint32_t full_height) {
  Bytes out;
  ByteWriter w(out);
  w.write_u8('H');
  w.write_u8('V');
  w.write_u8('C');
  w.write_u8(1);
  for (uint32_t v : {crop.x, crop.y, crop.w, crop.h, full_width, full_height}) w.write_u16_le(u16_limited(v));
  return out;
}

// A click taken after the encode began stays in the slot for a later picture. Taking one empties
// the slot, so it is reported once.
std::optional<PendingClick> pending_click_take(std::optional<PendingClick>& slot, uint64_t encode_start_us) {
  if (!slot || slot->taken_us > encode_start_us) return std::nullopt;
  std::optional<PendingClick> click = slot;
  slot.reset();
  return click;
}

Bytes clk2pic_payload_build(const PendingClick& click, uint64_t now_us) {
  // A clock reading before the click gives 0 instead of wrapping to a huge unsigned delay.
  const uint64_t delay = now_us > click.taken_us ? now_us - click.taken_us : 0;
  Bytes out;
  ByteWriter w(out);
  w.write_u8(1);
  w.write_u32_le(click.sender);
  w.write_u64_le(click.sent_us);
  w.write_u32_le(static_cast<uint32_t>(std::min<uint64_t>(delay, 0xFFFFFFFF)));
  return out;
}

// The first size is only stored: it returns false and leaves the generation alone. Later changes
// advance it and return true.
bool share_generation_note(ShareGeneration& state, uint32_t width, uint32_t height) {
  if (width == state.last_width && height == state.last_height) return false;
  const bool first = state.last_width == 0 && state.last_height == 0;
  if (!first) state.generation = records::share_generation_next(state.generation);
  state.last_width = width;
  state.last_height = height;
  return !first;
}

void ScreenPictureSender::send(const ScreenPicture& picture) {
  hooks_.record_picture(picture.bytes, picture.key, u16_limited(picture.width), u16_limited(picture.height));

  std::optional<Bytes> with_side_data;
  // Reads the newest bytes, so the click is added to a picture that already holds the damage data
  // instead of replacing it.
  auto current = [&]() -> ByteSpan { return with_side_data ? ByteSpan(*with_side_data) : picture.bytes; };
  if (picture.refine_on) {
    if (std::optional<Bytes> damage = hooks_.damage_payload(picture.frame_id, picture.key)) {
      with_side_data = sei_insert(current(), sei_user_data_build(kDamageId, *damage));
    }
  }
  if (std::optional<PendingClick> click = hooks_.take_click(picture.encode_start_us)) {
    with_side_data = sei_insert(current(), sei_user_data_build(kClickId, clk2pic_payload_build(*click, hooks_.now_us())));
  }

  Bytes data;
  if (picture.crop) {
    data = crop_header_build(*picture.crop, picture.captured_width, picture.captured_height);
  }
  const ByteSpan body = current();
  data.insert(data.end(), body.begin(), body.end());

  const size_t chunk = fragment_size(data.size(), hooks_.path_up());
  const uint16_t generation = hooks_.note_captured_size(picture.captured_width, picture.captured_height);
  const uint8_t flags = picture.key ? records::kFlagKeyframe : 0;
  std::vector<Bytes> fragments = records::proto_fragment_encode(
      records::MediaKind::kScreenVideo, data, picture.frame_id, flags, u16_limited(picture.width),
      u16_limited(picture.height), generation, media_seq_, picture.capture_us, chunk);

  std::vector<Bytes> parity;
  // Parity must be built before the loop below moves the fragments out. Large fragments get none.
  if (picture.fec_on && chunk == kSmallFragment) parity = fec_.protect(fragments, parity_seq_);

  for (Bytes& m : fragments) hooks_.send_video(std::move(m));
  for (Bytes& m : parity) hooks_.send_video(std::move(m));
  pictures_sent_.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace hv::session
