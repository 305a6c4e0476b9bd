// Hostile service replies through the readers: refused or defaulted, never a crash.
#include <nlohmann/json.hpp>

#include "base/json.h"
#include "desktop/relay/net_environment.h"
#include "desktop/service/api_error.h"
#include "desktop/service/join_info.h"
#include "desktop/service/text_checks.h"
#include "desktop/service/translate_calls.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = hv::json_parse(text);
  // Input that is not JSON ends here, before a reader has run, so there is nothing to reset.
  if (!parsed) return 0;
  (void)hv::service::join_info_read(*parsed, hv::relay::kServiceDomain);
  (void)hv::service::translate_room_read(*parsed);
  (void)hv::service::user_parse(*parsed, hv::relay::kServiceDomain);
  (void)hv::service::api_check_status(409, *parsed);
  (void)hv::service::json_token_field(*parsed, "ticket", 2048);
  // The known relays outlive one call; clearing them keeps this input from affecting the next, so
  // a crash can be repeated from its input alone.
  hv::service::known_relays_reset_for_testing();
  return 0;
}
