// Lone FLAC frames made with libFLAC's encoder, for the decoder tests: the
// stream header is dropped and each encoded frame kept on its own.
#pragma once

#include <span>
#include <vector>

#include "base/bytes.h"

namespace hv::audio {

// Encodes `interleaved` (full scale +-1.0, `channels` values a frame) at
// 48 kHz into frames of `block` samples with `bits` bits a sample.
std::vector<Bytes> flac_frames(std::span<const float> interleaved, unsigned channels, unsigned bits,
                               unsigned block = 960);

}  // namespace hv::audio
