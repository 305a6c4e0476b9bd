// Lossless refinement messages: PNG pieces of the still tiles of the
// current capture, packed into message bodies that each fit one media
// message. [encoder]; advances the tiles' refinement state.
#pragma once

#include <cstdint>
#include <vector>

#include "base/bytes.h"
#include "base/clock.h"
#include "desktop/video/refine/src/refine_state.h"

namespace hv::video {

inline constexpr size_t kRefineMediaHeaderLen = 20;
inline constexpr size_t kRefineMessageHeaderLen = 13;
inline constexpr size_t kRefinePieceHeaderLen = 8;
inline constexpr uint8_t kRefineMaxPieces = 255;

// Message bodies (after the media header) of the ready tiles, each at most
// `max_message` bytes with its media header. `budget` is checked before each
// tile, so the last tile may overrun it. Every processed tile counts as
// refined, even when a piece of it could not be made small enough.
std::vector<Bytes> refine_build_tiles(RefineState& s, Clock::TimePoint now, uint64_t budget, size_t max_message,
                                      BgraView frame);

// RGB bytes (3 a pixel, rows top to bottom) of the encoded-picture rectangle
// at (px, py) of size w x h; an area-weighted mean of the source when the
// picture is scaled. Source pixels outside the buffer are skipped.
Bytes refine_piece_pixels(BgraView frame, const RefineGeometry& g, uint32_t px, uint32_t py, uint32_t w, uint32_t h);

// An 8-bit RGB, non-interlaced PNG of `rgb`; empty when the encoder fails.
Bytes refine_png_encode(ByteSpan rgb, uint32_t width, uint32_t height);

// The 13-byte start of a message: version 1, 0, generation, frame id,
// width, height, piece count 0; `capacity` bytes reserved.
Bytes refine_message_header(size_t capacity, uint16_t generation, uint32_t frame_id, uint16_t width,
                            uint16_t height);

}  // namespace hv::video
