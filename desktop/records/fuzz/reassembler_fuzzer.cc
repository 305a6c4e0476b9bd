// The reassembler fed a hostile run of fragments, parity fragments and timer
// calls. Each step is one op byte and its fields; the caps must hold after
// every step, and pictures come out in strictly rising frame order.
#include <cstdlib>

#include "base/byte_reader.h"
#include "base/wrapping.h"
#include "desktop/records/video_reassembler.h"

using namespace hv;
using namespace hv::records;

namespace {

// Rebuilds missing slots as zero bytes of their length, so that the paths
// after a successful recovery are reached without a real code.
std::optional<std::vector<Bytes>> zero_recover(std::span<const std::optional<Bytes>> data,
                                               std::span<const std::optional<Bytes>>,
                                               const fec::ParityParams& params) {
  std::vector<Bytes> out;
  for (size_t i = 0; i < data.size(); ++i) {
    out.push_back(data[i].value_or(Bytes(i + 1 == data.size() ? params.last_size : params.fragment_size, 0)));
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ByteReader in(data, size);
  uint8_t mode;
  if (!in.read_u8(mode)) return 0;
  VideoReassembler r(mode & 1 ? &zero_recover : &fec::fec_recover);
  auto now = Clock::TimePoint{} + std::chrono::hours(1);
  std::optional<uint32_t> last_out;
  auto check_order = [&](const std::vector<CompletedPicture>& pics) {
    for (const auto& p : pics) {
      if (last_out && !is_newer(p.frame_id, *last_out)) std::abort();
      last_out = p.frame_id;
    }
  };
  uint8_t op;
  while (in.read_u8(op)) {
    switch (op % 6) {
      case 0:
      case 1: {
        // frame id (low byte, near the others), index, count, flags, payload length
        uint8_t id, flags, len;
        uint16_t index, count;
        if (!in.read_u8(id) || !in.read_u16_le(index) || !in.read_u16_le(count) || !in.read_u8(flags) ||
            !in.read_u8(len)) {
          return 0;
        }
        ByteSpan payload;
        if (!in.read_span(std::min<size_t>(len, in.remaining()), payload)) return 0;
        const MediaHeader m{1, 0, 0, op % 6 == 0 ? MediaKind::kScreenVideo : MediaKind::kParity, flags};
        const VideoFragmentHeader v{uint32_t(id) - 128u, index, count, 1, 1, 0, 1};
        if (op % 6 == 0) {
          check_order(video_rx_fragment(r, m, v, payload, now));
        } else {
          uint16_t k, shard, frag, last;
          if (!in.read_u16_le(k) || !in.read_u16_le(shard) || !in.read_u16_le(frag) || !in.read_u16_le(last)) return 0;
          check_order(video_rx_parity(r, m, v, {k, shard, frag, last}, payload, now));
        }
        break;
      }
      case 2: {
        uint8_t ms;
        if (!in.read_u8(ms)) return 0;
        now += std::chrono::milliseconds(ms) * 10;
        break;
      }
      case 3: {
        const auto wait = video_rx_repair_wait(r, std::chrono::milliseconds(10 + op), now);
        check_order(video_rx_expire(r, now, wait).pictures);
        break;
      }
      case 4: {
        const auto nacks = video_rx_collect_nacks(r, now, std::chrono::milliseconds(170), std::chrono::milliseconds(330));
        for (const auto& n : nacks)
          if (n.missing.empty() || n.missing.size() > 64) std::abort();
        break;
      }
      case 5:
        if (op == 5) {
          video_rx_reset(r);
          last_out.reset();
        }
        break;
    }
    if (r.num_pending() > kMaxPendingPictures) std::abort();
    if (r.buffered_len() > kMaxBufferedLen + kMaxPictureDataLen) std::abort();
  }
  return 0;
}
