// Parity messages (media kind 13): the sender's fec_encode_parity turns the
// complete fragment messages of one screen picture into k parity messages;
// the media receiver checks a received one with parity_message_read before
// handing its shard to reassembly. Stateless apart from the caller's parity
// sequence counter; never blocks. Layout of a parity message:
//   20 bytes  media header: kind 13, flags and sent_us of the picture, peer 0,
//             seq from the parity sequence counter
//   16 bytes  fragment header: frame_id, index = parity shard number,
//             count = number of data fragments, format, reserved 0, width,
//             height, generation of the picture's first fragment
//   10 bytes  ParityParams
//   S bytes   the parity shard
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/bytes.h"
#include "desktop/fec/fec.h"
#include "desktop/records/video_fragment.h"

namespace hv::records {

inline constexpr size_t kParityHeadLen = 46;  // media header, fragment header, ParityParams
inline constexpr size_t kMaxPictureLen = 4194304;

// A parity message body as read: `video` carries the picture's frame_id,
// format, size and generation, its data fragment count, and the parity shard
// number as index. `shard` borrows the body's buffer.
struct ParityMessage {
  VideoFragmentHeader video;
  fec::ParityParams params;
  ByteSpan shard;
};

// The parity messages for one picture given as its n complete kind-2 fragment
// messages in fragment order; min(k, 256) of them, each taking the current
// value of `parity_seq`, which then advances by one. Empty (and parity_seq
// unchanged) when k is 0, n is 0 or above 512, a message is malformed or
// belongs to another picture or position, the fragments but the last differ
// in length, or the erasure code refuses the shards.
std::vector<Bytes> fec_encode_parity(std::span<const ByteSpan> fragments, size_t k, uint32_t& parity_seq);

// Reads the body after the media header of a kind-13 message; nullopt unless
// every rule of a valid parity message holds (counts, markers, sizes, exactly
// shard_size shard bytes, the picture at most 4 MiB).
std::optional<ParityMessage> parity_message_read(ByteSpan body);

}  // namespace hv::records
