// H.264 user-data SEI units: building one around a 16-byte id and a payload,
// and placing it in an Annex B access unit in front of the first slice.
#pragma once

#include <array>
#include <cstdint>

#include "base/bytes.h"

namespace hv::session {

using SeiId = std::array<uint8_t, 16>;

// Makes a SeiId from a 16-character text such as "halvern-damage-1".
SeiId sei_id(const char (&text)[17]);

// One SEI NAL unit (type 6) with a 4-byte start code, holding a single
// user_data_unregistered message (payload type 5) of `id` then `payload`; the
// size is coded in 255-byte steps, emulation prevention is applied and the
// unit ends with the RBSP trailing bits.
Bytes sei_user_data_build(const SeiId& id, ByteSpan payload);

// A copy of `access_unit` with `sei_unit` in front of the start code of its
// first slice NAL unit (type 1 or 5), or at the end when there is none.
Bytes sei_insert(ByteSpan access_unit, ByteSpan sei_unit);

}  // namespace hv::session
