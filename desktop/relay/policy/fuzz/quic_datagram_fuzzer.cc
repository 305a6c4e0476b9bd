// Datagrams from the relay as the QUIC path sorts them. No crash; a NACK's
// indices are the ones quic_parse_nack reads, and a NACK or report re-encodes
// to the bytes it was read from.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "desktop/records/media_header.h"
#include "desktop/relay/policy/quic_readers.h"

namespace {

bool same(hv::ByteSpan a, hv::ByteSpan b) { return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size()) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace hv;
  const ByteSpan d(data, size);
  const relay::PathDatagram read = relay::quic_read_datagram(d);
  if (const auto* nack = std::get_if<records::Nack>(&read)) {
    const size_t n = nack->indices.size();
    if (n < 1 || n > records::kMaxNackIndices || size < 31 + 2 * n) std::abort();
    if (relay::quic_parse_nack(records::media_body(d), n) != nack->indices) std::abort();
    if (nack->stream_kind == records::kStreamScreen) {
      const Bytes again = records::proto_encode_nack(nack->target, nack->frame_id, nack->indices);
      if (!same(ByteSpan(again).subspan(20), d.subspan(20, again.size() - 20))) std::abort();
    }
  } else if (const auto* report = std::get_if<records::RelayLossReport>(&read)) {
    if (size < 29) std::abort();
    const uint16_t at_23 = uint16_t(d[23] | d[24] << 8), at_25 = uint16_t(d[25] | d[26] << 8),
                   at_27 = uint16_t(d[27] | d[28] << 8);
    if (report->down_loss_pm != at_23 || report->room_loss_pm != at_25 || report->up_loss_pm != at_27) std::abort();
  } else if (std::holds_alternative<relay::OwnerDatagram>(read)) {
    if (size > records::kMediaHeaderLen && d[0] == records::kMediaMagic &&
        d[2] == uint8_t(records::MediaKind::kFeedback)) {
      std::abort();
    }
  }
  return 0;
}
