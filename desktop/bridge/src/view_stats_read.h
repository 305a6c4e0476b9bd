// The reader of the picture statistics a watching member's page reports
// (the argument "stats" of diag_view), by the record rules of
// base/json_fields.h. Pure function, [any] thread.
#pragma once

#include "base/json_fields.h"
#include "base/json_reader.h"
#include "base/result.h"
#include "desktop/session/media_receive.h"

namespace hv::bridge {

// "w", "h" (u32), "fps_decoded", "decode_ms", "fps_rendered" (any number); all default 0.
Result<session::ViewStats, JsonFault> view_stats_read(const JsonValue& value);

}  // namespace hv::bridge
