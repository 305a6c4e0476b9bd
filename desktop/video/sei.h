// H.264 user-data SEI messages (user_data_unregistered, payload type 5)
// that carry the host's side data to the viewers inside the picture: built
// around a 16-byte identifier, placed in front of the first slice, and found
// and removed again on the viewer's side. Pure functions on byte buffers;
// the parser reads outside bytes and never reads past them. [any]
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "base/bytes.h"

namespace hv::video {

using SeiId = std::array<uint8_t, 16>;

// Makes a SeiId from a 16-character text such as "halvern-damage-1".
SeiId sei_id(const char (&text)[17]);

// One complete SEI NAL unit: a 4-byte start code, header 0x06, one
// user_data_unregistered message of `id` then `payload` (its size coded in
// 255-byte steps), the RBSP stop bit; emulation prevention applied.
Bytes sei_user_data_build(const SeiId& id, ByteSpan payload);

// A copy of `access_unit` with `sei_unit` in front of the start code of its
// first slice NAL unit (type 1 or 5), or at the end when there is none.
Bytes sei_insert(ByteSpan access_unit, ByteSpan sei_unit);

// Looks at the first message of every SEI NAL unit in order; the first one
// that is user data with identifier `id` gives its payload (without the
// identifier), and its whole NAL unit, start code included, is removed from
// `access_unit`. None, with `access_unit` unchanged, when no unit matches or
// a matching message runs past its unit.
std::optional<Bytes> sei_user_data_parse(Bytes& access_unit, const SeiId& id);

}  // namespace hv::video
