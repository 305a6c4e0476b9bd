// Session and member records read out of any JSON document.
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "desktop/records/session_records.h"

// The results are dropped: a run passes when the readers return for whatever shape of document
// parsed.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto doc = hv::json_parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!doc) return 0;
  (void)hv::records::session_info_deserialize(*doc);
  (void)hv::records::user_deserialize(*doc);
  (void)hv::records::allowed_from_json(*doc);
  (void)hv::records::broadcast_from_json(*doc);
  // Members are also tried one level down, so a session record nested under some key reaches the
  // reader too.
  if (doc->is_object()) {
    for (const auto& [key, value] : doc->items()) (void)hv::records::session_info_deserialize(value);
  }
  return 0;
}
