/*
 * Turns a JSON record of picture statistics into a ViewStats, matching each field to its member by
 * its position in a table.
 */
#include "desktop/bridge/src/view_stats_read.h"

namespace hv::bridge {
namespace {

// The switch below goes by position here, "decode_ms" being 3, so reorder both together.
constexpr JsonField kViewStatsFields[] = {{"w"}, {"h"}, {"fps_decoded"}, {"decode_ms"}, {"fps_rendered"}};

}  // namespace

Result<session::ViewStats, JsonFault> view_stats_read(const JsonValue& value) {
  session::ViewStats st;
  Status<JsonFault> s = json_read_record(value, "ViewStats", kViewStatsFields, 0, [&](size_t i, const JsonValue& v) {
    switch (i) {
      case 0: return json_read_into(v, st.w);
      case 1: return json_read_into(v, st.h);
      case 2: return json_read_into(v, st.fps_decoded);
      case 3: return json_read_into(v, st.decode_ms);
      // Takes position 4, and would also take any field added without a case.
      default: return json_read_into(v, st.fps_rendered);
    }
  });
  if (!s) return Unexpected(s.error());
  return st;
}

}  // namespace hv::bridge
