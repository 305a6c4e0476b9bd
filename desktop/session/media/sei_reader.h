// Reading user-data SEI messages back out of an H.264 access unit: the
// viewer's side of sei_user_data_build. Stateless; reads outside bytes and
// never reads past them.
#pragma once

#include <optional>

#include "base/bytes.h"
#include "desktop/session/media/sei.h"

namespace hv::session {

// The payload of the first user_data_unregistered SEI message whose 16-byte
// id is `id`, without the id. Only SEI units in front of the first slice NAL
// unit are read (where H.264 places them and sei_insert puts them); emulation
// prevention bytes are removed. Nothing when there is no such message or the
// unit holding it is cut short.
std::optional<Bytes> sei_user_data_parse(ByteSpan access_unit, const SeiId& id);

}  // namespace hv::session
