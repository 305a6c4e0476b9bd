// SframeKid: the 32-bit SFrame key id. Bits 0-11 stream index, 12-15 stream
// class, 16-23 sender leaf, 24-31 the low byte of the epoch number.
#pragma once

#include <cstdint>

#include "base/e2e_labels.h"

namespace hv::e2e {

using SframeKid = uint32_t;

constexpr SframeKid make_kid(uint64_t epoch, uint8_t leaf, uint8_t cls, uint16_t stream_index) {
  return (uint32_t(epoch & 0xFF) << 24) | (uint32_t(leaf) << 16) | (uint32_t(cls & 0xF) << 12) |
         (stream_index & 0xFFFu);
}
constexpr uint16_t kid_stream_index(SframeKid kid) { return kid & 0xFFF; }
constexpr uint8_t kid_class(SframeKid kid) { return (kid >> 12) & 0xF; }
constexpr uint8_t kid_leaf(SframeKid kid) { return (kid >> 16) & 0xFF; }
constexpr uint8_t kid_epoch_byte(SframeKid kid) { return kid >> 24; }

constexpr bool kid_class_valid(SframeKid kid) { return e2e_labels::sframe_class_valid(kid_class(kid)); }
// Slot of a frame: 512 frames a slot (256 for classes 3 and 4).
constexpr uint32_t kid_slot(SframeKid kid, uint64_t counter) {
  return static_cast<uint32_t>(counter >> e2e_labels::sframe_slot_shift(kid_class(kid)));
}

}  // namespace hv::e2e
