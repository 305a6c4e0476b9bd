// A received media message through the receive path's readers: the header
// and per-kind checks, then, read as a rebuilt screen picture, the crop
// header and the two kinds of side data.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "desktop/records/picture/picture_records.h"
#include "desktop/session/media/media_inbound.h"
#include "desktop/video/sei.h"

namespace {

// Aborts in every build, unlike assert, so the fuzzer reports a broken rule as a crash.
void require(bool ok) {
  if (!ok) std::abort();
}

// An empty part passes wherever it points, since an empty view need not point into the message.
bool inside(hv::ByteSpan part, hv::ByteSpan whole) {
  return part.empty() || (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace hv::session;
  using hv::video::sei_id;
  using hv::video::sei_user_data_parse;
  const hv::ByteSpan message(data, size);
  if (const auto in = media_inbound_read(message)) {
    // The length is tested first, so the subtraction cannot wrap on a short message.
    require(size >= hv::records::kMediaHeaderLen && in->body.size() == size - hv::records::kMediaHeaderLen);
    if (in->fragment) {
      require(in->fragment->video.index < in->fragment->video.count && in->fragment->video.count <= 512);
      require(inside(in->fragment->payload, message));
    }
    if (in->parity) require(in->parity->shard.size() == in->parity->params.shard_size && inside(in->parity->shard, message));
  }

  // Works on a copy because taking the crop header can shorten the buffer. The same bytes are
  // tried as a picture even when they were refused as a message.
  hv::Bytes picture(data, data + size);
  const auto crop = crop_header_take(picture);
  // Either no header was taken and the size is unchanged, or exactly 16 bytes went.
  require(picture.size() == size || picture.size() + 16 == size);
  if (crop) require(uint32_t{crop->x} + crop->w <= crop->full_width && uint32_t{crop->y} + crop->h <= crop->full_height);
  if (const auto damage = sei_user_data_parse(picture, sei_id("halvern-damage-1"))) {
    // The payload must be strictly shorter than the input; its parse result is ignored, as only a
    // crash matters there.
    require(damage->size() < size);
    (void)damage_map_parse(*damage);
  }
  if (const auto click = sei_user_data_parse(picture, sei_id("halvern-clk2pic1"))) {
    (void)clk2pic_payload_check(*click, 2, 5000000);
  }
  return 0;
}
