// Hostile service replies through the readers: refused or defaulted, never a crash.
#include <nlohmann/json.hpp>

#include "base/json.h"
#include "desktop/relay/policy/net_environment.h"
#include "desktop/service/calls/api_error.h"
#include "desktop/service/calls/chat_calls.h"
#include "desktop/service/calls/chat_text_rules.h"
#include "desktop/service/calls/src/handle_query.h"
#include "desktop/service/calls/inbox.h"
#include "desktop/service/calls/join_info.h"
#include "desktop/service/calls/text_checks.h"
#include "desktop/service/calls/translate_calls.h"

// Runs each input twice over, first as plain text through the text rules, then, if it parses as
// JSON, as one reply handed to every reader in turn. Results are discarded, so only a crash or a
// sanitizer report counts as a finding.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The text rules take member and service texts as they come.
  (void)hv::service::chat_file_name_clean(text);
  (void)hv::service::chat_kind_allowed(text);
  (void)hv::service::chat_text_clean(text);
  (void)hv::service::chat_link_allowed(text);
  (void)hv::service::query_percent_encode(hv::service::member_search_text(text, 40));
  // Parsing comes after the text rules so that input which is not JSON still exercises them.
  auto parsed = hv::json_parse(text);
  if (!parsed) return 0;
  const std::string_view domain = hv::relay::kServiceDomain;
  (void)hv::service::inbox_read(*parsed, domain);
  (void)hv::service::chat_list_read(*parsed, domain);
  (void)hv::service::chat_resume_offset(*parsed);
  (void)hv::service::session_created_read(*parsed, domain);
  (void)hv::service::session_member_read(*parsed, domain);
  (void)hv::service::join_info_read(*parsed, hv::relay::kServiceDomain);
  (void)hv::service::translate_room_read(*parsed);
  (void)hv::service::user_parse(*parsed, hv::relay::kServiceDomain);
  (void)hv::service::api_check_status(409, *parsed);
  (void)hv::service::json_token_field(*parsed, "ticket", 2048);
  // The list of known relays is process-wide and outlives this call; emptying it keeps one input's
  // relays from changing how the next behaves, so a finding can be reproduced from its input
  // alone.
  hv::service::known_relays_reset_for_testing();
  return 0;
}
