/*
 * Builds parity messages for the fragments of one screen picture and reads the body of such a
 * message back. The encoder checks that the fragments form one complete picture in order, pads
 * their payloads to a common shard length, and wraps each parity shard in a media header, a video
 * header and the parity parameters. The reader starts after the media header and checks the fields
 * against each other before it accepts the shard.
 */
#include "desktop/records/parity_message.h"

#include <algorithm>

#include "base/byte_reader.h"
#include "base/byte_writer.h"
#include "desktop/records/media_header.h"

namespace hv::records {

std::vector<Bytes> fec_encode_parity(std::span<const ByteSpan> fragments, size_t k, uint32_t& parity_seq) {
  const size_t n = fragments.size();
  if (k == 0 || n == 0 || n > fec::kMaxDataShards) return {};
  // A larger request is cut to the limit, and the cut value is what parity_count and the advance
  // of parity_seq use.
  k = std::min(k, fec::kMaxParityShards);

  std::vector<FragmentView> parsed;
  parsed.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    auto f = video_fragment_parse(fragments[i]);
    if (!f || f->media.kind != MediaKind::kScreenVideo) return {};
    if (!parsed.empty() && (f->media.flags != parsed[0].media.flags || f->video.frame_id != parsed[0].video.frame_id))
      return {};
    // Position i must hold index i and the count must equal n, so a missing, repeated or reordered
    // fragment ends the call with no parity.
    if (f->video.count != n || f->video.index != i) return {};
    parsed.push_back(*f);
  }

  // With a single fragment there is no regular length, and 0 records that. The reader accepts a
  // zero fragment_size only together with a count of 1.
  const size_t fragment_len = n > 1 ? parsed[0].payload.size() : 0;
  const size_t last_len = parsed.back().payload.size();
  for (size_t i = 0; i + 1 < n; ++i)
    if (parsed[i].payload.size() != fragment_len) return {};
  if (last_len == 0) return {};
  // Rounds up to an even length, which the reader also demands: 1201 becomes 1202 and 1200 stays
  // 1200.
  const size_t shard_len = (std::max(fragment_len, last_len) + 1) & ~size_t{1};
  if (shard_len > fec::kMaxShardSize) return {};

  std::vector<Bytes> shards(n);
  std::vector<ByteSpan> shard_spans(n);
  for (size_t i = 0; i < n; ++i) {
    shards[i].assign(parsed[i].payload.begin(), parsed[i].payload.end());
    shards[i].resize(shard_len, 0);
    // The span points into shards[i], so it is taken after the resize. The shards vector has its
    // full size from the start and does not move its elements.
    shard_spans[i] = shards[i];
  }
  const std::vector<Bytes> parity = fec::rs_encode(shard_spans, k);
  if (parity.size() != k) return {};

  const FragmentView& first = parsed[0];
  // The true lengths travel with the parity because the shards were padded with zeros, and
  // shard_size alone would not tell where a payload ends.
  const fec::ParityParams params{static_cast<uint16_t>(k), static_cast<uint16_t>(shard_len),
                            static_cast<uint16_t>(fragment_len), static_cast<uint16_t>(last_len)};
  std::vector<Bytes> out(k);
  for (size_t i = 0; i < k; ++i) {
    Bytes& msg = out[i];
    msg.reserve(kParityHeadLen + shard_len);
    ByteWriter w(msg);
    media_header_write(
        {.sent_us = first.media.sent_us, .peer = 0, .seq = parity_seq + static_cast<uint32_t>(i),
         .kind = MediaKind::kParity, .flags = first.media.flags},
        w);
    VideoFragmentHeader h = first.video;
    // In a parity message the index counts parity shards while count still gives the data
    // fragments, so with 2 fragments and 4 parity shards the index reaches 3.
    h.index = static_cast<uint16_t>(i);
    h.count = static_cast<uint16_t>(n);
    video_header_write(h, w);
    fec::parity_params_write(params, w);
    w.write(parity[i]);
    if (!w.ok()) return {};
  }
  // Advanced only on success, so a failed call uses up no sequence numbers. With parity_seq 10 and
  // k 3 the messages carry 10, 11 and 12, and 13 is left for the next call.
  parity_seq += static_cast<uint32_t>(k);
  return out;
}

std::optional<ParityMessage> parity_message_read(ByteSpan body) {
  ByteReader in(body);
  ByteSpan video_bytes, params_bytes;
  if (!in.read_span(kVideoHeaderLen, video_bytes) || !in.read_span(fec::kParityParamsLen, params_bytes))
    return std::nullopt;
  const auto video = video_header_parse(video_bytes);
  const auto params = fec::parity_params_parse(params_bytes);
  if (!video || !params) return std::nullopt;
  const VideoFragmentHeader& h = *video;
  const fec::ParityParams& p = *params;
  if (h.count < 1 || h.count > fec::kMaxDataShards) return std::nullopt;
  if (p.parity_count < 1 || p.parity_count > fec::kMaxParityShards || h.index >= p.parity_count) return std::nullopt;
  if (p.shard_size % 2 != 0 || p.shard_size < 2 || p.shard_size > fec::kMaxShardSize) return std::nullopt;
  if (p.fragment_size > p.shard_size || p.last_size < 1 || p.last_size > p.shard_size) return std::nullopt;
  if (p.fragment_size == 0 && h.count != 1) return std::nullopt;
  // Bounds the picture these lengths describe: 3 fragments of 1200 with a last one of 500 give 2 *
  // 1200 + 500 = 2900. The check on count above keeps the subtraction from wrapping.
  if (size_t{h.count - 1u} * p.fragment_size + p.last_size > kMaxPictureLen) return std::nullopt;
  ByteSpan shard;
  // The shard must fill the rest of the body exactly; both a short body and trailing bytes are
  // refused.
  if (in.remaining() != p.shard_size || !in.read_span(p.shard_size, shard)) return std::nullopt;
  return ParityMessage{h, p, shard};
}

}  // namespace hv::records
